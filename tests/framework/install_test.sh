#!/bin/sh
# Installs the aKorvane2 component of a build into a scratch prefix and builds
# and runs two small programs against it through its pkg-config file.
#   install_test.sh <build dir> <source dir of the probes> [compiler flags]
set -eu
build=$1
probes=$2
flags=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --component aKorvane2 --prefix "$scratch/prefix" >/dev/null
for header in aKorvane2.h aIO.h aStream.h vqnThread.h; do
  test -f "$scratch/prefix/include/aKorvane2/$header" || { echo "missing header $header"; exit 1; }
done
pc=$(find "$scratch/prefix" -name aKorvane2.pc)
test -n "$pc" || { echo "no aKorvane2.pc installed"; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir aKorvane2)
test -e "$libdir/libaKorvane2.so" || { echo "no libaKorvane2.so in $libdir"; exit 1; }

# shellcheck disable=SC2086,SC2046
c++ -std=c++17 -Wall -Wextra -Werror $flags "$probes/install_probe.cpp" -o "$scratch/probe_cpp" \
  $(pkg-config --cflags --libs aKorvane2)
# shellcheck disable=SC2086,SC2046
cc -std=c11 -Wall -Wextra -Werror $flags "$probes/install_probe.c" -o "$scratch/probe_c" \
  $(pkg-config --cflags --libs aKorvane2)
LD_LIBRARY_PATH="$libdir" "$scratch/probe_cpp"
LD_LIBRARY_PATH="$libdir" "$scratch/probe_c"
echo "install ok"
