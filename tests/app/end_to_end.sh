#!/usr/bin/env bash
# Starts the real viewer in a window on a virtual display, reads a file through the real file dialog,
# clicks an item with the mouse, and checks "Test1.xml" and that the window shows the click; then
# ends a second viewer by SIGTERM in the middle of a Read. Leaves screenshots in the work folder.
# Usage: end_to_end.sh VIEWER INPUT WORKDIR
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    script=$(realpath "$0") viewer=$(realpath "$1") input=$(realpath "$2") work=$3
    rm -rf "$work" && mkdir -p "$work"
    cp "$input" "$work/input.xml"
    cd "$work"
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$script" --inside "$viewer" "$work"
fi

viewer=$2 work=$3
cd "$work"
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP

fail() { echo "end-to-end: $*" >&2; import -window root "$work/failure.png" 2>/dev/null || true; exit 1; }

"$viewer" >viewer.log 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillmark$' | head -n 1) || fail "no main window"
[ "$(xdotool getwindowname "$window")" = "Quillmark" ] || fail "wrong title"
sleep 0.5

# Focus starts on OK; the tag box is four stops on, the Read button one back.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --delay 50 Tab Tab Tab Tab
xdotool type --delay 20 book
xdotool key --delay 50 shift+Tab space

dialog=$(timeout 20 bash -c 'until w=$(xdotool search --onlyvisible --name "^(Open|Quillmark)$" | grep -vx '"$window"'); do sleep 0.2; done; echo "$w"' | head -n 1) ||
    fail "no file dialog"
sleep 0.5
xdotool key --delay 50 ctrl+a
xdotool type --delay 10 "$work/input.xml"
xdotool key Return

for _ in $(seq 50); do [ -s Test1.xml ] && break; sleep 0.2; done
expected=$'<?xml version="1.0" encoding="utf-8" ?>\n<book id="1" lang="en">\n<title>Tom &amp; Jerry\n</title>\n<price>10\n</price>\n</book>'
[ "$(cat Test1.xml)" = "$expected" ] || fail "unexpected Test1.xml: $(cat Test1.xml)"
sleep 0.5
import -window "$window" before-click.png

# The first tree item lies just inside the tree's top-left corner: 7 and 26 dialog units in.
eval "$(xdotool getwindowgeometry --shell "$window")"
x=$((17 * WIDTH / 408)) y=$((26 * HEIGHT / 199 + 8))
xdotool mousemove --window "$window" "$x" "$y" click 1
sleep 0.7
import -window "$window" after-click.png
cmp -s before-click.png after-click.png && fail "the click changed nothing on screen"

xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
kill -0 $pid 2>/dev/null && fail "the viewer did not close"
wait $pid || fail "the viewer exited with an error"

# A termination while Test1.xml is being written: the viewer ends by the signal, the old Test1.xml
# stays and no temporary file is left. The input is a FIFO that this script holds open (reading and
# writing, so that neither side waits for the other to open it), so the Read waits mid-file.
cp Test1.xml previous.xml
mkfifo slow.xml
exec 3<>slow.xml
"$viewer" >>viewer.log 2>&1 &
pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillmark$' | head -n 1) || fail "no second window"
sleep 0.5
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --delay 50 Tab Tab Tab Tab shift+Tab space
timeout 20 bash -c 'until xdotool search --onlyvisible --name "^(Open|Quillmark)$" | grep -vqx '"$window"'; do sleep 0.2; done' ||
    fail "no second file dialog"
sleep 0.5
xdotool key --delay 50 ctrl+a
xdotool type --delay 10 "$work/slow.xml"
xdotool key Return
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
trap - EXIT
echo "end-to-end: passed; screenshots in $work"
