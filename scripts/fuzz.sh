#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz/) and runs each one
# for a short, fixed time from its seed corpus in fuzz/corpus/<name>/, all
# three at once. A crash, a failed check, a sanitizer report or a leak fails
# the script; libFuzzer keeps the input that caused it in build-fuzz/artifacts/.
# New inputs go to build-fuzz/corpus/<name>/, never into fuzz/corpus/.
# FUZZ_SECONDS sets each target's time (default 30), FUZZ_BUILD_DIR the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}

# A folder set up with another compiler starts afresh: CMake would drop the
# options below while it resets its cache.
cache=$dir/CMakeCache.txt
if [ -f "$cache" ] && ! grep -Eq '^CMAKE_CXX_COMPILER:[A-Z]+=(.*/)?clang\+\+-14$' "$cache"; then
  rm -rf "$dir"
fi
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DVC_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers

symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
# Fast stacks are enough here: the overlay target loads fontconfig outside
# leak tracking, so the suppressions never need a full stack to match.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:external_symbolizer_path=$symbolizer
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
rm -rf "$dir/tmp"
mkdir -p "$dir/tmp" "$dir/artifacts"
export TMPDIR=$dir/tmp  # the targets' temporary files and folders

# Each target with its longest input. Paths are absolute: the overlay target
# changes its working directory.
targets=("version_name 64" "preview 512" "path_overlay 512")
pids=()
for t in "${targets[@]}"; do
  read -r name max_len <<<"$t"
  mkdir -p "$dir/corpus/$name"
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -max_len="$max_len" \
    -len_control=0 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
    "$dir/corpus/$name" "$root/fuzz/corpus/$name" >"$dir/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  read -r name _ <<<"${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz $name: $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$dir/$name.log")s, no failure"
  else
    tail -n 80 "$dir/$name.log"
    echo "fuzz $name: FAILED (log: $dir/$name.log; rerun an input with $dir/fuzz/fuzz_$name FILE)"
    failed=1
  fi
done
exit "$failed"
