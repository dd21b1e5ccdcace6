#!/usr/bin/env bash
# Sets up a new machine, then builds and runs every test: once normally, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then cross-built for the device (32-bit
# big-endian PowerPC, static on musl, under qemu) and a 32-bit little-endian processor (i386).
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

echo "== cross builds: the device and 32-bit"
# Status 77: the Debian archive cannot be reached, so a stage's tools or sources cannot be had
# (and nothing is cached). Only that does not fail the run, and it is said loudly; a toolchain
# or library that cannot be built, or a failing test, fails it.
status=0
bash scripts/cross-test.sh all || status=$?
if [ "$status" -eq 77 ]; then
  echo "=================================================================================="
  echo "== WARNING: a cross stage was NOT RUN: the Debian archive could not be reached."
  echo "== The device build (or the 32-bit one) is untested in this run."
  echo "=================================================================================="
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
