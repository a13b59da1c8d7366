#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds everything and runs every
# test: a plain build, then AddressSanitizer+UndefinedBehaviorSanitizer, then
# the threaded tests under ThreadSanitizer.
#
#   tools/run-tests.sh            all three runs
#   tools/run-tests.sh plain      only the plain build (also: asan, tsan)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(plain asan tsan)

# The Debian packages: add new ones to tools/install-packages.sh.
bash tools/install-packages.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

build() {  # build <dir> <sanitizers>
  cmake -S . -B "$1" -G Ninja -DKORVANE_WERROR=ON -DKORVANE_SANITIZE="$2" >/dev/null
  cmake --build "$1" --parallel "$jobs"
}

for run in "${runs[@]}"; do
  case "$run" in
    plain)
      echo "== plain build and tests"
      build build ""
      ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300
      ;;
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
      build build-asan "address,undefined"
      ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600
      ;;
    tsan)
      echo "== ThreadSanitizer (threaded tests)"
      build build-tsan "thread"
      # TSan needs the classic address layout on kernels with high mmap entropy.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        setarch "$(uname -m)" -R ctest --test-dir build-tsan -L threaded --output-on-failure \
          --parallel "$jobs" --timeout 600
      ;;
    *) echo "unknown run: $run" >&2; exit 2 ;;
  esac
done
