#!/usr/bin/env bash
# Starts the program in its demo configuration (--demo: a simulated TEST module on the virtual bus
# behind the stand-in Kvaser Leaf) on a virtual display (Xvfb) with a window manager (openbox),
# finds its main window by a part of its title, waits until the window's control tree (which the
# program writes with --control-tree) shows the module on line, takes a screenshot of it (with the
# window manager's frame) and checks the picture: it has the window's size and is not one flat
# colour. Another program (a test viewer such as the scope view) is checked by its picture only.
# Exits non-zero when any step fails.
#
#   scripts/screenshot.sh [program] [title part] [picture.png]
#   scripts/screenshot.sh measurement [program] [picture.png]
#   scripts/screenshot.sh recording FILE [program] [picture.png]
#
# program defaults to build/run/out/OrvathTolvane (bash scripts/run.sh builds it), the title part
# to "Cal v.3.23", the picture to build/screenshots/main-window.png. The demo "measurement" runs
# the program with --demo=measurement (a simulated base module, its Measurement page with every
# channel in the log, on line) and saves build/screenshots/measurement.png once the control tree
# shows the log's rows ADC0 to ADC7, a value in aeValMeasure that changes between two reads and
# the log's Online box checked, and checks that the log's chart is at least a third of the
# page's height. The demo "recording" runs the program with --demo=recording FILE (the same
# module, FILE opened into a new log of the Measurement page by the log's open road) and saves
# build/screenshots/recording.png once the control tree shows the file's channel names in the
# log's grid and the log's chart with one series per channel over the file's time range; the
# names and the time range come from the expected.json beside FILE (as the MDF corpus has it),
# else any names and a chart with series are taken. The last control tree is kept beside the
# picture (name.controls.txt).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=
recording_file=
if [ "${1:-}" = measurement ]; then
  demo=measurement
  shift
  set -- "${1:-}" "" "${2:-$top/build/screenshots/measurement.png}"
elif [ "${1:-}" = recording ]; then
  demo=recording
  [ -f "${2:-}" ] || { echo "screenshot: recording needs a file" >&2; exit 1; }
  recording_file=$(realpath "$2")
  shift 2
  set -- "${1:-}" "" "${2:-$top/build/screenshots/recording.png}"
fi
program=${1:-}
if [ -z "$program" ]; then
  for p in "$top/build/run/out/OrvathTolvane"; do
    if [ -x "$p" ]; then program=$p; break; fi
  done
fi
title=${2:-Cal v.3.23}
picture=${3:-$top/build/screenshots/main-window.png}
[ -n "$program" ] && [ -x "$program" ] || { echo "screenshot: no program to start (build it first)" >&2; exit 1; }
for tool in Xvfb openbox xwininfo import python3; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$(dirname "$picture")"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The last control tree stays beside the picture, for a look at what the model held.
  [ -s "$work/controls.txt" ] && cp "$work/controls.txt" "${picture%.png}.controls.txt"
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshot: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# The main program runs its demo and writes its control tree; another window (a test viewer such
# as the scope view) is started as it is and checked by its picture only.
tree="$work/controls.txt"
main_program=0
[ "$(basename "$program")" = OrvathTolvane ] && main_program=1
if [ "$main_program" = 1 ]; then
  (cd "$(dirname "$program")" && exec "$program" "--demo${demo:+=$demo}" ${recording_file:+"$recording_file"} "--control-tree=$tree") >"$work/program.log" 2>&1 &
else
  (cd "$(dirname "$program")" && exec "$program") >"$work/program.log" 2>&1 &
fi
pids+=($!)
program_pid=$!

# The main window, by its title (the client window the program made).
window=""
for _ in $(seq 200); do
  # The program's window carries its class; Qt's 1x1 leader window of the same name does not.
  window=$(xwininfo -root -tree 2>/dev/null | awk -v t="$title" '!found && match($0, /"[^"]*": \("/) && index(substr($0, RSTART, RLENGTH), t) { print $1; found = 1 }')
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || { echo "screenshot: the program ended" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window titled $title" >&2; cat "$work/program.log" >&2; exit 1; }
# Let the window manager frame and map it, and the program paint it.
for _ in $(seq 100); do
  xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
  sleep 0.1
done
# The window's model: the caption and the device group naming the module, the page control, the
# status grid's rows and the status bar on line at 500 kbit/s.
have_texts() {
  [ -s "$tree" ] || return 1
  grep -q '^0|frmMain|.*|TEST Cal v.3.23' "$tree" &&
    grep -q '|apcMain|' "$tree" &&
    grep -q '|egbCAN|.*| TEST device $' "$tree" &&
    grep -q '|asgStatusMessages\[3,1\]|cell|' "$tree" &&
    grep -Eq '\|StatusBar\.Panels\[1\]\|panel\|V\|(ON Line| Bus [0-9]+ %)$' "$tree" &&
    grep -q '|StatusBar.Panels\[6\]|panel|V|500 kbit/s$' "$tree"
}
# The measurement demo: the log's rows ADC0 to ADC7, the measured value as a number that moves
# on between two writes of the tree, and the Online box checked.
measured_value() {
  grep -m1 '|aeValMeasure|' "$tree" 2>/dev/null | cut -d'|' -f5
}
have_measurement() {
  [ -s "$tree" ] || return 1
  for n in 0 1 2 3 4 5 6 7; do grep -Eq "\|gridDetails\[[0-9]+,[0-9]+\]\|cell\|V\|ADC$n\$" "$tree" || return 1; done
  grep -q '|chbOnline.Checked|state|V|1$' "$tree" || return 1
  local first second
  first=$(measured_value)
  [[ "$first" =~ ^-?[0-9]+([.,][0-9]+)?$ ]] || return 1
  sleep 2.5
  second=$(measured_value)
  [[ "$second" =~ ^-?[0-9]+([.,][0-9]+)?$ ]] && [ "$second" != "$first" ] || return 1
  echo "screenshot: the log shows ADC0 to ADC7, Online checked, aeValMeasure $first then $second"
}
# Height of a visible control by its bounds line in the tree ("name.Bounds|bounds|V|l t w h").
control_height() {
  grep -m1 "|$1\.Bounds|bounds|V|" "$tree" 2>/dev/null | cut -d'|' -f5 | awk '{ print $4 }'
}
# The log's chart (the control "scope") is at least a third of the Measurement page's height.
have_chart_height() {
  local page chart
  page=$(control_height etsMeasurement)
  chart=$(control_height scope)
  if ! [[ "$page" =~ ^[0-9]+$ && "$chart" =~ ^[0-9]+$ ]]; then
    echo "screenshot: no sizes of the page and the log's chart" >&2
    return 1
  fi
  if [ $((3 * chart)) -lt "$page" ]; then
    echo "screenshot: the log's chart is $chart px high, less than a third of the page's $page px" >&2
    return 1
  fi
  echo "screenshot: the log's chart is $chart px high on the page's $page px"
}
# The recording demo: the file's names in the log's grid and its chart with one series per name
# over the file's time range (from the expected.json beside the file, when there is one).
have_recording() {
  [ -s "$tree" ] || return 1
  local py=python3
  [ -x /usr/bin/python3 ] && py=/usr/bin/python3
  "$py" - "$tree" "$recording_file" <<'EOF'
import json, os, sys
tree, path = sys.argv[1], sys.argv[2]
lines = [l.rstrip('\n').split('|') for l in open(tree, errors='replace')]
cells = {l[4] for l in lines if len(l) > 4 and l[1].startswith('gridDetails[') and l[2] == 'cell'}
charts = [l[4].split() for l in lines if len(l) > 4 and l[1] == 'scope.Chart' and l[3] == 'V']
names, lo, hi = None, None, None
expected = os.path.join(os.path.dirname(path), 'expected.json')
if os.path.exists(expected):
    channels = json.load(open(expected)).get(os.path.basename(path))
    if channels:
        names = sorted(channels)
        times = [t for c in channels.values() for t in c['t']]
        lo, hi = min(times), max(times)
if names is not None and not set(names) <= cells:
    sys.exit(1)
for c in charts:
    n, a, b = int(c[0]), float(c[1]), float(c[2])
    if names is None and n > 0 and b > a:
        break
    if names is not None and n == len(names) and a <= lo + 1e-6 and b >= hi - 1e-6 and b - a <= 1.5 * (hi - lo):
        break
else:
    sys.exit(1)
print(f"screenshot: the log lists {', '.join(names) if names else 'its items'} and its chart draws {c[0]} series from {c[1]} to {c[2]} s")
EOF
}
tries=300
if [ "$demo" = recording ]; then
  have_texts() { have_recording; }
  tries=900
elif [ -n "$demo" ]; then
  have_texts() { have_measurement; }
  tries=900  # going on line, then the Measurement page's reads
fi
shown=0
for _ in $(seq "$tries"); do
  [ "$main_program" = 1 ] || break
  have_texts && { shown=1; break; }
  kill -0 "$program_pid" 2>/dev/null || { echo "screenshot: the program ended" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.1
done
if [ "$main_program" = 1 ]; then
  [ "$shown" = 1 ] || { echo "screenshot: the window does not show the module on line${demo:+ (measurement demo)}" >&2; cat "$tree" >&2 || true; exit 1; }
  [ -z "$demo" ] || echo "screenshot: the window shows the Measurement page on line"
  [ "$demo" != measurement ] || have_chart_height || exit 1
  [ -n "$demo" ] || echo "screenshot: the window shows \" TEST device \", the status grid's rows, \"$(grep -o 'Panels\[1\]|panel|V|.*' "$tree" | cut -d'|' -f4)\" and \"500 kbit/s\""
fi
# The screen follows the model at its paced sync: a recording just drawn needs a few seconds more.
if [ "$demo" = recording ]; then sleep 6; else sleep 1; fi

# The window manager's frame around it: the ancestor just below the root window.
root=$(xwininfo -root | awk '/Window id:/ && !found { print $4; found = 1 }')
frame=$window
for _ in $(seq 10); do
  parent=$(xwininfo -tree -id "$frame" | awk '/Parent window id:/ && !found { print $4; found = 1 }')
  [ -z "$parent" ] || [ "$parent" = "$root" ] && break
  frame=$parent
done
read -r x y width height < <(xwininfo -id "$frame" |
  awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
       /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')
# Grab the screen and cut the frame out of it (grabbing the frame window itself can fail while
# the window manager is still busy with it), and check the picture: the window's size and more
# than one colour. A window still being painted (the start-up opens the adapters first) is
# grabbed again, for up to half a minute.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
check() {
  "$py" - "$picture" "$width" "$height" <<'EOF'
import sys
from PIL import Image
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
img = Image.open(path).convert("RGB")
if img.size != (w, h):
    sys.exit(f"screenshot: picture is {img.size[0]}x{img.size[1]}, the window {w}x{h}")
colours = img.getcolors(maxcolors=1 << 24)
if colours is None or len(colours) < 2:
    sys.exit("screenshot: the picture is one flat colour")
# A window not painted yet is one colour inside its frame.
inner = img.crop((w // 4, h // 4, 3 * w // 4, 3 * h // 4)).getcolors(maxcolors=1 << 24)
if inner is None or len(inner) < 2:
    sys.exit("screenshot: the window's inside is one flat colour (not painted yet)")
print(f"screenshot: {path} ({w}x{h}, {len(colours)} colours)")
EOF
}
for attempt in $(seq 30); do
  rm -f "$picture"
  if import -window root -crop "${width}x${height}+${x}+${y}" +repage "$picture" 2>"$work/import.log" &&
     check 2>"$work/check.log"; then
    exit 0
  fi
  sleep 1
done
cat "$work/import.log" "$work/check.log" >&2
exit 1
