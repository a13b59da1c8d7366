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

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqcustomplot-dev libusb-1.0-0-dev libhidapi-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 python3
  umockdev libumockdev-dev gir1.2-umockdev-1.0 usbutils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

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
