#!/usr/bin/env bash
# Starts the real viewer in windows on a virtual display, under a window manager when one is installed,
# and uses it by keyboard and mouse as a person would: a keyboard-only Read through the real file
# dialog, the arrow keys, a resize, a find, Esc, F5 with warning boxes answered from the keyboard, a
# start with a file from the command line whose warning boxes are answered by mouse while the
# progress window is up, the remembered size, and a termination in the middle of a Read. Leaves
# screenshots in the work folder.
# Usage: end_to_end.sh VIEWER INPUT WORKDIR
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    script=$(realpath "$0") viewer=$(realpath "$1") input=$(realpath "$2") work=$3
    rm -rf "$work" && mkdir -p "$work"
    cp "$input" "$work/input.xml"
    cd "$work"
    exec xvfb-run -a -s "-screen 0 1280x960x24" bash "$script" --inside "$viewer" "$work"
fi

viewer=$2 work=$3
cd "$work"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config"
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP

pids=()
fail() { echo "end-to-end: $*" >&2; import -window root "$work/failure.png" 2>/dev/null || true; exit 1; }
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# --help and --version need no window, nor a display.
env -u DISPLAY "$viewer" --help | grep -q '^Usage: quillmark \[--tag TAG\] \[FILE\]' || fail "--help printed no usage"
env -u DISPLAY "$viewer" --version | grep -q '^quillmark ' || fail "--version printed no version"

if command -v openbox >/dev/null; then
    openbox >openbox.log 2>&1 &
    pids+=($!)
    sleep 1
fi

# main_window: the visible window titled exactly "Quillmark" that comes up first.
main_window() {
    timeout 20 xdotool search --sync --onlyvisible --name '^Quillmark$' | head -n 1
}
# boxes MAIN: the visible windows titled "Quillmark" other than MAIN (message boxes, the file dialog).
boxes() { xdotool search --onlyvisible --name '^Quillmark$' 2>/dev/null | grep -vx "$1" || true; }
activate() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
wait_gone() { for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done; return 1; }

# 1. A keyboard-only Read: the focus starts in the tag box, Enter reads, the file dialog takes a path.
"$viewer" >viewer.log 2>&1 &
pid=$!
pids+=($pid)
window=$(main_window) || fail "no main window"
sleep 0.5
activate "$window"
xdotool type --delay 20 book
xdotool key Return
dialog=$(timeout 20 bash -c 'until w=$(xdotool search --onlyvisible --name "^(Open|Quillmark)$" | grep -vx '"$window"'); do sleep 0.2; done; echo "$w"' | head -n 1) ||
    fail "Enter in the tag box opened no file dialog"
sleep 0.5
xdotool key --delay 50 ctrl+a
xdotool type --delay 10 "$work/input.xml"
xdotool key Return

for _ in $(seq 50); do [ -s Test1.xml ] && break; sleep 0.2; done
expected=$'<?xml version="1.0" encoding="utf-8" ?>\n<book id="1" lang="en">\n<title>Tom &amp; Jerry\n</title>\n<price>10\n</price>\n</book>'
[ "$(cat Test1.xml)" = "$expected" ] || fail "unexpected Test1.xml: $(cat Test1.xml)"
sleep 0.5
import -window "$window" read-by-keyboard.png
# The tree has the focus and its root is current: Right expands it, Down shows the first child.
xdotool key --delay 100 Right Down
sleep 0.5
import -window "$window" after-arrows.png
cmp -s read-by-keyboard.png after-arrows.png && fail "the arrow keys changed nothing on screen"

# 2. A resize, with the tree's items in sight.
xdotool windowsize --sync "$window" 1000 640 2>/dev/null || xdotool windowsize "$window" 1000 640
sleep 0.7
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1000 ] && [ "$HEIGHT" = 640 ] || fail "the window did not take the new size: ${WIDTH}x${HEIGHT}"
xdotool key --delay 100 Down
sleep 0.3
import -window "$window" resized.png

# 3. A find: Ctrl+F, a term, Enter.
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 20 jerry
xdotool key Return
sleep 0.5
import -window "$window" find.png
cmp -s resized.png find.png && fail "the find changed nothing on screen"

# 4. Esc closes the find bar, and then nothing. F5 with the tag box emptied (Alt+T goes there) reads the
# whole file again; its warning boxes are answered from the keyboard, with Enter and then Esc.
xdotool key Escape
sleep 0.3
xdotool key Escape
sleep 0.7
kill -0 $pid 2>/dev/null || fail "Esc closed the viewer"
xdotool key alt+t ctrl+a BackSpace F5
keys=(Return Escape Return Escape Return Escape)
answered=0
for key in "${keys[@]}"; do
    box=$(timeout 3 bash -c 'until b=$(xdotool search --onlyvisible --name "^Quillmark$" | grep -vx '"$window"'); do sleep 0.2; done; echo "$b"' | head -n 1) ||
        break
    sleep 0.3
    xdotool key "$key"
    for _ in $(seq 25); do boxes "$window" | grep -qx "$box" || break; sleep 0.2; done
    boxes "$window" | grep -qx "$box" && fail "$key did not close the warning box"
    answered=$((answered + 1))
done
[ "$answered" -ge 1 ] || fail "no warning box for the whole file"
for _ in $(seq 25); do grep -q '^<catalog>' Test1.xml && break; sleep 0.2; done
grep -q '^<catalog>' Test1.xml || fail "F5 did not read the whole file: $(cat Test1.xml)"
sleep 0.5
kill -0 $pid 2>/dev/null || fail "Esc in a warning box closed the viewer"
activate "$window"
xdotool key ctrl+q
wait_gone $pid || fail "Ctrl+Q did not close the viewer"
wait $pid || fail "the viewer exited with an error"
grep -q '^Geometry=' config/Quillmark/Quillmark.conf || fail "the window's size was not remembered"

# 5. A start with a file from the command line, whose warnings come at its start and at its end. The first
# box is answered after a second, so the progress window is up when the later ones come; each box is
# answered with a mouse click on its OK button, which sits left of Skip Further Warnings.
{
    echo '<r></early>'
    seq 0 59999 | awk '{ print "<item n=\"" $1 "\">text</item>" }'
    echo '</late></r>'
} >warnings.xml
"$viewer" warnings.xml >>viewer.log 2>&1 &
pid=$!
pids+=($pid)
window=$(main_window) || fail "no main window for quillmark FILE"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1000 ] && [ "$HEIGHT" = 640 ] || fail "the remembered size was not restored: ${WIDTH}x${HEIGHT}"
answered=0
over_progress=0
for _ in $(seq 150); do
    box=$(boxes "$window" | head -n 1)
    if [ -z "$box" ]; then
        [ "$answered" -ge 2 ] && [ -s Test1.xml ] && ! xdotool search --onlyvisible --name '^Progress - Quillmark$' >/dev/null && break
        sleep 0.2
        continue
    fi
    sleep 0.5
    if xdotool search --onlyvisible --name '^Progress - Quillmark$' >/dev/null; then
        over_progress=$((over_progress + 1))
        [ "$over_progress" = 1 ] && import -window root warning-over-progress.png
    elif [ "$answered" = 0 ]; then
        import -window root warning.png
        sleep 1
    fi
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove --window "$box" $((WIDTH - 221)) $((HEIGHT - 23)) click 1
    for _ in $(seq 25); do xdotool getwindowname "$box" >/dev/null 2>&1 && xdotool search --onlyvisible --name '^Quillmark$' | grep -qx "$box" || break; sleep 0.2; done
    boxes "$window" | grep -qx "$box" && fail "a click on OK did not close the warning box"
    answered=$((answered + 1))
done
[ "$answered" -ge 2 ] || fail "only $answered warning boxes came"
[ "$over_progress" -ge 1 ] || fail "no warning box came while the progress window was up"
grep -q '</early>\|<item n="59999">' Test1.xml || fail "the Read did not finish: $(tail -c 200 Test1.xml)"
sleep 0.5
import -window "$window" read-from-command-line.png

# The window's close button (or its manager's key for it) ends the program.
activate "$window"
xdotool key alt+F4
wait_gone $pid || { xdotool key --window "$window" ctrl+q; wait_gone $pid || fail "the viewer did not close"; }
wait $pid || fail "the viewer exited with an error"

# A termination while Test1.xml is being written: the viewer ends by the signal, the old Test1.xml
# stays and no temporary file is left. The input is a FIFO that this script holds open (reading and
# writing, so that neither side waits for the other to open it), so the Read waits mid-file.
cp Test1.xml previous.xml
mkfifo slow.xml
exec 3<>slow.xml
"$viewer" "$work/slow.xml" >>viewer.log 2>&1 &
pid=$!
pids+=($pid)
printf '<r><a>1</a>' >&3
temporary() { find . -maxdepth 1 -name '.qm-*' | grep -q .; }
for _ in $(seq 50); do temporary && break; sleep 0.2; done
temporary || fail "no temporary file while the Read waits"
kill -TERM $pid
status=0
wait $pid || status=$?
exec 3>&-
[ "$status" -eq 143 ] || fail "the viewer ended with status $status, not by SIGTERM"
temporary && fail "a temporary file was left behind"
cmp -s Test1.xml previous.xml || fail "Test1.xml changed"
echo "end-to-end: passed; screenshots in $work"
