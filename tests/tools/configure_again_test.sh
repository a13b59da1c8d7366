#!/bin/sh
# Configuring a build tree a second time, with nothing changed, rewrites no
# generated file (resource lists, images, rules): otherwise every start of a
# program through the README's command would rebuild and relink it.
#
#   configure_again_test.sh <source dir> <generator>
set -eu
src=$1
generator=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

stamps() {
  # CMake's own bookkeeping (cache, build files, test lists) is its business.
  (cd "$build" && find . -path '*/CMakeFiles' -prune -o -type f \
      ! -name CMakeCache.txt ! -name build.ninja ! -name Makefile ! -name '*.cmake' \
      ! -name compile_commands.json -printf '%p %T@\n' | sort)
}

cmake -S "$src" -B "$build" -G "$generator" >/dev/null
stamps >"$build/first.stamps"
sleep 1
cmake -S "$src" -B "$build" >/dev/null
stamps >"$build/second.stamps"
if ! diff "$build/first.stamps" "$build/second.stamps" | grep -v 'stamps' | grep '^>' ; then
  echo "no generated file was rewritten"
  exit 0
fi
echo "these generated files were rewritten by configuring again" >&2
exit 1
