#!/usr/bin/env bash
# Sets up a new machine, then builds and runs every test: once normally, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then cross-built for a big-endian processor
# (s390x, under qemu), a 32-bit one (i386) and the device (powerpc, static, under qemu).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test with sanitizers"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_SANITIZE=ON -DINSTALLER_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== cross builds: big-endian, 32-bit and the device"
# Status 77: the cross tools could not be installed from the archive; that alone does not fail
# the run, a failing cross build or test does.
status=0
bash scripts/cross-test.sh all || status=$?
if [ "$status" -eq 77 ]; then
  echo "== cross builds skipped: their tools could not be installed"
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
