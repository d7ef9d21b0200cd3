#!/usr/bin/env bash
# Builds KavroTool twice (with AddressSanitizer and UndefinedBehaviorSanitizer, then
# normally) and runs the whole test suite on both, with the package test and the fuzz
# targets (built with clang, a few seconds each) in between; the last lines are CTest's summary.
set -euo pipefail
KAVRO_EXTRA_PACKAGES="xvfb xauth x11-apps x11-utils netpbm" KAVRO_PACKAGING=1 KAVRO_FUZZING=1 \
  source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== sanitizer build =="
kavro_build "$root/build-asan" -DKAVRO_SANITIZE=ON -DKAVRO_BENCH=OFF
ctest --test-dir "$root/build-asan" --output-on-failure || status=1

echo "== package =="
"$root/scripts/package_test.sh" "$root/build" || status=1

echo "== fuzz targets =="
if cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DKAVRO_FUZZ=ON -DKAVRO_BENCH=OFF \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
   cmake --build "$root/build-fuzz" --target fuzz >/dev/null; then
  bash "$root/fuzz/run.sh" "$root/build-fuzz" 5 || status=1
else
  echo "the fuzz targets failed to build"
  cmake --build "$root/build-fuzz" --target fuzz 2>&1 | grep -E "error|FAILED" | head -n 20 || true
  status=1
fi

echo "== release build =="
kavro_build "$root/build"
ctest --test-dir "$root/build" --output-on-failure || status=1
exit $status
