#!/usr/bin/env bash
# Installs the Debian packages KavroTool needs (apt-get when root, otherwise prints the
# exact command), then configures and builds into build/. Sourced by run.sh and test.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-qpa-plugins
          libgtest-dev libbenchmark-dev fonts-dejavu-core ${KAVRO_EXTRA_PACKAGES:-})
# Making the Debian package and checking it (package.sh, package_test.sh, test.sh).
if [ -n "${KAVRO_PACKAGING:-}" ]; then
  packages+=(dpkg-dev file lintian desktop-file-utils man-db)
fi
# Building and running the fuzz targets (test.sh): clang and its sanitizer and libFuzzer runtimes.
if [ -n "${KAVRO_FUZZING:-}" ]; then
  packages+=(clang libclang-rt-dev)
fi
# Running the real window's benchmark (bench/window_bench): Xvfb, and keys sent to the window.
# (run_link_bench.sh installs tftp-hpa itself, and runs its server on loopback alone.)
if [ -n "${KAVRO_BENCHMARKS:-}" ]; then
  packages+=(xvfb xdotool)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "KavroTool needs these packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

kavro_build() {  # kavro_build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
