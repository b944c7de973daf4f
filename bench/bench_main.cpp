// The one entry point of the benchmarks program.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
