// Whole frames of the headless window (SDL's dummy driver): the top bar with
// a status message; a full list of 999 versions with a selected preview, a
// status message and the delete banner; the same over a 1 GiB version file
// without a line break; and the path overlay over the full list. Each
// reports the median time of one frame and the process's peak memory.
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/version_changer.h"

namespace {

namespace fs = std::filesystem;

class BenchBase {
public:
    BenchBase() {
        char tmpl[] = "/tmp/vc_frame_bench_XXXXXX";
        path_ = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~BenchBase() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A base directory with a 20-line target and 999 version folders.
const BenchBase& full_store() {
    static BenchBase base;
    static bool made = false;
    if (!made) {
        std::string lines;
        for (int i = 0; i < 25; ++i)
            lines += "def handler_" + std::to_string(i) + "(event):  # keeps the preview busy\n";
        write_text(base / "zephlorin.pyw", lines);
        for (int i = 1; i <= 999; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "versions/v%03d_2026-12-16_10-00", i);
            fs::create_directories(base / name);
            write_text(base / (std::string(name) + "/zephlorin.pyw"), lines);
        }
        made = true;
    }
    return base;
}

// The newest version's file replaced by 1 GiB without a line break, once.
void make_huge_newest(const BenchBase& base) {
    static bool made = false;
    if (made) return;
    std::ofstream out(base / "versions/v999_2026-12-16_10-00/zephlorin.pyw",
                      std::ios::binary | std::ios::trunc);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    made = true;
}

void report_median_frame(benchmark::State& state, VersionChangerApp& app) {
    std::vector<double> frame_ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        app.step(1.0 / 60);
        auto t1 = std::chrono::steady_clock::now();
        frame_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Keep the message and banner up however long the run is.
        app.status_timer = 3.5;
        if (app.confirm_delete_idx) app.confirm_timer = 5.0;
    }
    std::sort(frame_ms.begin(), frame_ms.end());
    state.counters["median_ms"] = frame_ms.empty() ? 0.0 : frame_ms[frame_ms.size() / 2];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::unique_ptr<VersionChangerApp> make_app(const std::string& base) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto app = std::make_unique<VersionChangerApp>(base);
    SDL_WarpMouseInWindow(app->window, 150, 300);
    return app;
}

void BM_FrameTopBarAndStatus(benchmark::State& state) {
    BenchBase base;
    write_text(base / "zephlorin.pyw", "print('hi')\n");
    auto app = make_app(base.path());
    app->_set_status("\u2713  Saved as v001_2026-12-16_10-00", COL_GREEN);
    report_median_frame(state, *app);
}
BENCHMARK(BM_FrameTopBarAndStatus)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void full_list_frame(benchmark::State& state, bool overlay) {
    auto app = make_app(full_store().path());
    app->selected_idx = 0;
    app->_set_status("\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw", COL_GREEN);
    app->confirm_delete_idx = 1;
    app->path_input_active = overlay;
    report_median_frame(state, *app);
}

void BM_FrameFullList(benchmark::State& state) { full_list_frame(state, false); }
BENCHMARK(BM_FrameFullList)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FrameFullListOverlay(benchmark::State& state) { full_list_frame(state, true); }
BENCHMARK(BM_FrameFullListOverlay)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FrameFullListHugePreview(benchmark::State& state) {
    make_huge_newest(full_store());
    full_list_frame(state, false);
}
BENCHMARK(BM_FrameFullListHugePreview)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
