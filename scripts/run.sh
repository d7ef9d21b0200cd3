#!/usr/bin/env bash
# Builds KavroTool, starts a simulated terminal on 127.0.0.1 and opens the tool.
set -euo pipefail
# Xvfb is needed only where there is no display to open the window on.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then export KAVRO_EXTRA_PACKAGES="xvfb xauth"; fi
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target kavrotool kavro-sim   # only what this script runs

work="$root/build/work"           # the tool's working directory: pictures, backups, journals
mkdir -p "$work"
cp "$root/assets/logo.bmp" "$root/assets/kavro.bmp" "$work/"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: KavroTool is a desktop program and needs one."
  echo "Run it under a virtual display instead:"
  echo "  xvfb-run -a $0"
  echo "To see the window without any display, let the scripted driver take a picture of it:"
  echo "  cmake --build build --target kavrotool-drive"
  echo "  build/sim/kavro-sim --ip 127.0.0.1 &"
  echo "  cd build/work && printf 'type main 1003 127.0.0.1\\npage 3\\nshot backup.png\\n' | ../tools/drive/kavrotool-drive"
  exit 1
fi

"$root/build/sim/kavro-sim" --ip 127.0.0.1 --storage "$work/kavro-sim.dat" > "$work/kavro-sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^ready' "$work/kavro-sim.log" && break; sleep 0.1; done
if ! grep -q '^ready' "$work/kavro-sim.log"; then
  echo "The simulated terminal did not start:"; cat "$work/kavro-sim.log"; exit 1
fi
echo "A simulated terminal answers on 127.0.0.1."
echo "KavroTool starts with 127.0.0.1 in its Device IP field, so every page talks to it."
cd "$work"
"$root/build/src/kavrotool" --device-ip 127.0.0.1
