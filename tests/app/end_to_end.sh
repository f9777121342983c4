#!/usr/bin/env bash
# Starts the real viewer in a window on a virtual display, reads a file through the real file dialog,
# clicks an item with the mouse, and checks "Test1.xml" and that the window shows the click. Leaves
# screenshots in the work folder.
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
trap - EXIT
echo "end-to-end: passed; screenshots in $work"
