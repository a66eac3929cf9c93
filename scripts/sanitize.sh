#!/usr/bin/env bash
# Sanitizer runs over the layers that need them (CI runs both after the test command):
#   build-asan: AddressSanitizer + UBSan with leak detection, over the tests of the core layers
#               (meter, records, link, chart paging) and of the command line (logger, CLI);
#   build-tsan: ThreadSanitizer, over the link tests (the reader threads and the controller).
# Each builds only the targets those tests need. The window's widget tests are left to the
# plain build: they add build time, not sanitizer coverage of the logic.
# Usage: scripts/sanitize.sh [asan|tsan]   (both when none is named)
# Each run stops at the first sanitizer report (halt_on_error) and the test shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
which=${1:-all}
case "$which" in all | asan | tsan) ;; *) echo "usage: bash scripts/sanitize.sh [asan|tsan]" >&2; exit 2 ;; esac
here=$(pwd)
# As scripts/test.sh: light optimisation, line tables for the sanitizers' reports.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
t0=$(date +%s)
phase() { echo "sanitize.sh: $1 ($(( $(date +%s) - t0 )) s)"; }

# The tests under ASan + UBSan: the core layers' folders, the logger's and the command line's
# tests.
asan_tests='^(meter|records|link|chart|session)_test_|^cli_test_(logger|logsink)|^gui_test_command_line$'
asan_fast_unwind='^link_test_hid_reader$'
tsan_tests='^link_test_'

# The test binaries are named like their tests; prints them (none: the run stops).
targets_of() {
  local dir=$1 include=$2 exclude=${3:-}
  local names
  names=$(cd "$dir" && ctest -N -R "$include" ${exclude:+-E "$exclude"} | sed -n 's/^ *Test *#[0-9]*: //p')
  [ -n "$names" ] || { echo "sanitize.sh: no tests match $include in $dir" >&2; return 1; }
  echo $names
}

if [[ $which == all || $which == asan ]]; then
  phase "ASan + UBSan build"
  cmake -S . -B build-asan "${flags[@]}" -DMS42K_TESTS=ON -DMS42K_SANITIZE=ON >/dev/null
  targets=$(targets_of build-asan "$asan_tests")
  # shellcheck disable=SC2086
  cmake --build build-asan -j"$jobs" --target $targets
  phase "ASan + UBSan tests"
  (cd build-asan &&
     ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:verify_asan_link_order=0:fast_unwind_on_malloc=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     LSAN_OPTIONS=suppressions="$here/scripts/sanitize-lsan.supp" \
     ctest -j"$jobs" --output-on-failure -R "$asan_tests" -E "$asan_fast_unwind")
  # The HID reader's stress test reads ahead a report per read, as fast as its producer pushes
  # them: with a full unwind on every allocation it cannot keep up and runs into its timeout.
  # It runs with the fast unwinder; leak detection stays on.
  (cd build-asan &&
     ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:verify_asan_link_order=0:fast_unwind_on_malloc=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     LSAN_OPTIONS=suppressions="$here/scripts/sanitize-lsan.supp" \
     ctest -j"$jobs" --output-on-failure -R "$asan_fast_unwind")
fi

if [[ $which == all || $which == tsan ]]; then
  phase "TSan build"
  cmake -S . -B build-tsan "${flags[@]}" -DMS42K_TESTS=ON -DMS42K_TSAN=ON >/dev/null
  targets=$(targets_of build-tsan "$tsan_tests")
  # shellcheck disable=SC2086
  cmake --build build-tsan -j"$jobs" --target $targets
  phase "TSan tests"
  (cd build-tsan &&
     TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
     ctest -j"$jobs" --output-on-failure -R "$tsan_tests")
fi
phase "done"
