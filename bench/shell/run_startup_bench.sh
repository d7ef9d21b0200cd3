#!/usr/bin/env bash
# Runs the start-up benchmark a few times on the offscreen platform and, when xvfb-run
# is there, on a virtual X display; from the folder holding the two pictures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/bench/shell/startup_bench}
work=$(mktemp -d)
cp "$root/assets/logo.bmp" "$root/assets/kavro.bmp" "$work/"
cd "$work"
for i in 1 2 3 4 5; do QT_QPA_PLATFORM=offscreen "$bin" 2>/dev/null; done
if command -v xvfb-run >/dev/null; then
  for i in 1 2 3; do xvfb-run -a env QT_QPA_PLATFORM=xcb "$bin" 2>/dev/null; done
fi
rm -rf "$work"
