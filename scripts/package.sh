#!/usr/bin/env bash
# Builds the Debian package of KavroTool into build/ (or the build folder given) and
# prints the path of the .deb on its last line.
set -euo pipefail
KAVRO_PACKAGING=1 source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
dir=${1:-$root/build}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target kavrotool kavroctl kavro-sim kavrotool-drive kavrotool_docs
out=$(cd "$dir" && cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$dir")
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$out")
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "$out"
  echo "package.sh: CPack made no .deb" >&2
  exit 1
fi
echo "$deb"
