#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (a configuration of its own, build-fuzz/) and runs
# them, one at a time.
#   fuzz/run.sh <target|all> <seconds>   run one target (stream, extract, install, manifest,
#                                        database) or each in turn for that many seconds
#   fuzz/run.sh seeds                    rewrite the committed seed corpora under fuzz/corpus/
# New inputs go to build-fuzz/corpus/<target>; the committed seeds are only read. A crash
# leaves its input in build-fuzz/artifacts/<target>/: turn it into a unit test with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(stream extract install manifest database)

if ! command -v clang++-14 >/dev/null; then
  bash scripts/setup.sh --fuzz
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DINSTALLER_FUZZ=ON >/dev/null

if [ "${1:-}" = seeds ]; then
  cmake --build build-fuzz -j2 --target makeSeeds
  build-fuzz/fuzz/makeSeeds fuzz/corpus
  exit 0
fi
if [ $# -ne 2 ]; then
  echo "usage: fuzz/run.sh <${targets[*]// /|}|all> <seconds> | fuzz/run.sh seeds" >&2
  exit 2
fi
what=$1 seconds=$2
if [ "$what" = all ]; then chosen=("${targets[@]}"); else chosen=("$what"); fi

cmake --build build-fuzz -j2 --target "${chosen[@]/%/_fuzz}"
status=0
for target in "${chosen[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
  echo "== $target: $seconds s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target/" \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" || status=$?
done
exit $status
