#!/usr/bin/env bash
# Builds the store and headless tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, in build-asan/) and runs them through
# ctest. Every report is fatal to the test it happens in, leaks included, so
# any report fails the script. Prints one summary line, or on failure the
# output of the failed tests. SANITIZE_BUILD_DIR sets the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${SANITIZE_BUILD_DIR:-$root/build-asan}

# A folder set up with another compiler starts afresh: CMake would drop the
# options below while it resets its cache.
cache=$dir/CMakeCache.txt
if [ -f "$cache" ] && ! grep -Eq '^CMAKE_CXX_COMPILER:[A-Z]+=(.*/)?clang\+\+-14$' "$cache"; then
  rm -rf "$dir"
fi
# clang compiles the instrumented code several times faster than g++ does;
# -O0 keeps the build short, and the tests spend their time in the libraries.
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DVC_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target store_tests headless_tests

symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
# Full stacks at every allocation let the suppressions name fontconfig's own
# start-up (the system libraries lack frame pointers); it costs about a
# second and a half per test process.
asan=halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1
asan+=:check_initialization_order=1:strict_init_order=1:external_symbolizer_path=$symbolizer
export ASAN_OPTIONS=$asan
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0

log=$dir/ctest.log
if (cd "$dir" && ctest -L '^(store|headless)$' -j"$(nproc)" --timeout 600 \
      --output-on-failure >"$log" 2>&1); then
  echo "sanitizers: $(grep -E 'tests passed' "$log")"
else
  # The failed tests' output, without a line for each test that passed.
  grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$log"
  echo "sanitizers: FAILED (whole log: $log)"
  exit 1
fi
