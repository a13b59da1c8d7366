#!/usr/bin/env bash
# Builds the tokenizer, XML, HTTP request and packet fuzz targets with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) from the framework's sources,
# and the settings target (the updater's settings store, loaded and saved)
# from the store's own, and runs each for a bounded time over the committed
# corpus. New inputs go to a scratch corpus in the build directory; the
# committed one is only read.
# Exit 77 (a skipped test) when clang or its fuzzer runtime is missing.
#
#   run-fuzzers.sh <source root> <work directory> <seconds per target>
set -euo pipefail

src=$1
work=$2
seconds=${3:-10}
here="$src/tests/framework/fuzz"

clang=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "skipped: clang++ is not installed (Debian: clang, libclang-rt-14-dev)"
  exit 77
fi
mkdir -p "$work/obj"
probe="$work/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe"
if ! "$clang" -fsanitize=fuzzer "$probe" -o "$work/probe" 2>/dev/null; then
  echo "skipped: clang's libFuzzer runtime is missing (Debian: libclang-rt-14-dev)"
  exit 77
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(ccache); fi
flags=(-std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -DAKORVANE2_BUILDING -I"$src/framework/include" -I"$src/framework")

# The library's sources, one object each, four at a time.
sources=$(cd "$src/framework" && ls ./*.cpp unix/*.cpp macx/*.cpp device/*.cpp)
export clang work src
printf '%s\n' $sources | xargs -P 4 -I{} sh -c \
  'o="$work/obj/$(echo "{}" | tr / _ | sed "s/^\._//").o"; '"${launcher[*]:-}"' "$clang" '"${flags[*]}"' -c "$src/framework/{}" -o "$o"'

# The updater's settings store: its own three sources, no framework.
mkdir -p "$work/obj-settings"
for file in KeyValueStore Log RegularFile; do
  "${launcher[@]}" "$clang" "${flags[@]}" -I"$src/Updater" -c "$src/Updater/$file.cpp" -o "$work/obj-settings/$file.o"
done

status=0
for target in tokenizer xml http packet settings; do
  objects=("$work"/obj/*.o)
  extra=()
  if [ "$target" = settings ]; then
    objects=("$work"/obj-settings/*.o)
    extra=(-I"$src/Updater")
  fi
  "${launcher[@]}" "$clang" "${flags[@]}" "${extra[@]}" -c "$here/${target}_fuzz.cpp" -o "$work/${target}_fuzz.o"
  "$clang" -fsanitize=fuzzer,address,undefined "$work/${target}_fuzz.o" "${objects[@]}" -lz -lpthread \
    -o "$work/${target}_fuzz"
  scratch="$work/corpus-$target"
  mkdir -p "$scratch"
  # A scratch directory as working directory: include directives find nothing.
  sandbox=$(mktemp -d)
  echo "== fuzzing the $target for ${seconds}s"
  if ! (cd "$sandbox" && "$work/${target}_fuzz" "$scratch" "$here/corpus/$target" \
          -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
          -artifact_prefix="$work/$target-" -print_final_stats=1 2>&1 | tail -n 80); then
    status=1
  fi
  rm -rf "$sandbox"
done
exit $status
