#!/usr/bin/env bash
# On a real X server (Xvfb, no window manager) the busy box of a running operation must be
# on the screen itself, not only in the widget tree: a box that was shown but whose pixels
# never reached the server once stayed a black rectangle for a whole operation.
# Usage: busy_box_on_screen.sh BUILD_DIR SOURCE_DIR. Exit 77 (skipped) without the X tools.
set -euo pipefail
build=$1 source=$2
for tool in xvfb-run xwd xwininfo xwdtopnm pnmcut pnmnoraw; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cp "$source/assets/logo.bmp" "$source/assets/kavro.bmp" "$work/"
cd "$work"

# A simulated terminal on a port pair nobody holds; everything stays on loopback.
for port in $(seq 41601 2 41699); do
  "$build/sim/kavro-sim" --ip 127.0.0.61 --port "$port" > sim.log 2>&1 &
  sim=$!
  for _ in $(seq 50); do grep -q '^ready' sim.log && break; kill -0 "$sim" 2>/dev/null || break; sleep 0.05; done
  grep -q '^ready' sim.log && break
  wait "$sim" 2>/dev/null || true
  sim=
done
[ -n "$sim" ] || { echo "no free port pair for the simulated terminal"; exit 1; }

# The LAN scan holds its busy box up for about four seconds; the screen is read halfway.
printf 'page 1\nclick page 1083\n' > scan.txt
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  QT_QPA_PLATFORM=xcb "$0/tools/drive/kavrotool-drive" --local-port $(( $1 - 1 )) --device-port "$1" \
    --broadcast 127.255.255.255 scan.txt > drive.out 2>&1 &
  drive=$!
  sleep 2
  xwininfo -root -tree > tree.txt
  xwd -root -silent > screen.xwd
  wait $drive' "$build" "$port"

grep -q '^busy0: Please wait' drive.out || { echo "the scan did not show its busy box:"; cat drive.out; exit 1; }
# The busy box is centred on the main window.
read -r w h x y < <(grep '"Kavro utilities (H)"' tree.txt | sed -E 's/.* ([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+) .*/\1 \2 \3 \4/')
cx=$(( x + w / 2 )) cy=$(( y + h / 2 ))
# The middle of the box's left half, clear of its Cancel button: mostly the box's light
# background and two lines of text; a box never painted reads as black.
mean=$(xwdtopnm screen.xwd 2>/dev/null | pnmcut $(( cx - 200 )) $(( cy - 20 )) 160 40 | pnmnoraw |
       awk 'NR == 3 { max = $1 } NR > 3 { for (i = 1; i <= NF; i++) { s += $i; n++ } } END { print int(s / n * 255 / max) }')
echo "busy box area at ${cx},${cy}: mean level $mean of 255"
[ "$mean" -gt 150 ] || { echo "the busy box is shown but its pixels are not on the screen"; exit 1; }
