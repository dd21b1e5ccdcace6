#!/usr/bin/env bash
# Runs the black-box install tests with every installer run under valgrind memcheck (not part
# of CI: it takes minutes). Runs inside a chroot ("--commit") are not wrapped. Each run's
# report goes to build/valgrind/; the script ends with the runs that reported errors.
#   scripts/valgrind.sh            install, hostile-package and cleanup tests
#   scripts/valgrind.sh --all      also the robustness test (over a thousand runs: long)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || bash scripts/setup.sh --valgrind
cmake -S . -B build -G Ninja >/dev/null
tests=(blackbox_install_test blackbox_hostile_test blackbox_cleanup_test)
[ "${1:-}" = --all ] && tests+=(blackbox_robustness_test)
cmake --build build -j2 --target installer "${tests[@]}"

logs=build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
export INSTALLER_TEST_WRAPPER="$(command -v valgrind) -q --vgdb=no --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --track-fds=no --error-exitcode=86 --log-file=$PWD/$logs/run-%p.log"
status=0
for test in "${tests[@]}"; do
  echo "== $test"
  "build/tests/blackbox/$test" --gtest_brief=1 || status=1
done

runs=$(ls "$logs" | wc -l)
# With -q a clean run leaves an empty report.
reports=$(find "$logs" -name 'run-*.log' -size +0 | sort)
echo "== $runs installer runs under memcheck; $(echo -n "$reports" | grep -c . || true) with a report"
for report in $reports; do
  echo "-- $report"
  head -40 "$report"
  status=1
done
exit $status
