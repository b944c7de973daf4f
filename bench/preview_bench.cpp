// The preview as the details panel meets it: one update a frame, for each
// preview fixture (a 20-line file, 1 GiB without a line break, 1 MiB of 0xFF,
// a link to /dev/zero, a 2 GiB sparse file). Every frame's update is timed.
// 3000 frames read at most 188 MiB, so the 1 GiB case is still scanning in
// all of them and its median is what a frame costs while a scan goes on.
#include <benchmark/benchmark.h>

#include "app/constants.h"
#include "bench_support.h"
#include "store/preview.h"

namespace {

void BM_PreviewFrame(benchmark::State& state, const char* fixture) {
    const std::string path = preview_fixture(fixture);
    PreviewReader reader(PREVIEW_LINES, PREVIEW_MAX_CHARS, PREVIEW_BYTES_PER_FRAME);
    int frame = 0, complete_at = 0;
    time_each_pass(state, [&] {
        reader.update(path);
        benchmark::DoNotOptimize(reader.lines().data());
        ++frame;
        if (complete_at == 0 && reader.complete()) complete_at = frame;
    });
    state.counters["lines"] = static_cast<double>(reader.lines().size());
    state.counters["complete_at_frame"] = complete_at;  // 0: still scanning
}

#define PREVIEW_CASE(name)                                                              \
    BENCHMARK_CAPTURE(BM_PreviewFrame, name, #name)->Iterations(3000)->Unit(benchmark::kMicrosecond)
PREVIEW_CASE(twenty_lines);
PREVIEW_CASE(one_gib_one_line);
PREVIEW_CASE(mib_of_ff);
PREVIEW_CASE(link_to_dev_zero);
PREVIEW_CASE(sparse_2gib);

}  // namespace
