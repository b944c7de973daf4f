// Whole frames of the headless window (SDL's dummy driver). The top bar with
// a status message; then a full list of 999 versions with a status message,
// the delete banner and the newest version selected, its file one of the
// preview fixtures (a 20-line file, 1 GiB without a line break, 1 MiB of
// 0xFF, a link to /dev/zero, a 2 GiB sparse file), each but the first taken
// in turns with frames of a 20-line file; and the path overlay over that
// full list, also with a megabyte of pasted text in its input, in turns with
// the same frames without it. Each reports the median time of a frame.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/version_changer.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 3000;

// A base directory with a 25-line target and 999 version folders, the
// newest one's file a link to the named preview fixture.
std::unique_ptr<BenchDir> full_store(const char* newest_fixture) {
    auto base = std::make_unique<BenchDir>();
    std::string lines;
    for (int i = 0; i < 25; ++i)
        lines += "def handler_" + std::to_string(i) + "(event):  # keeps the preview busy\n";
    write_text(*base / "zephlorin.pyw", lines);
    for (int i = 1; i <= 999; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "versions/v%03d_2026-12-16_10-00", i);
        fs::create_directories(*base / name);
        const std::string file = *base / (std::string(name) + "/zephlorin.pyw");
        if (i < 999) write_text(file, lines);
        else fs::create_symlink(preview_fixture(newest_fixture), file);
    }
    return base;
}

std::unique_ptr<VersionChangerApp> make_app(const std::string& base) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto app = std::make_unique<VersionChangerApp>(base);
    SDL_WarpMouseInWindow(app->window, 150, 300);
    return app;
}

void time_frames(benchmark::State& state, VersionChangerApp& app) {
    time_each_pass(state, [&] {
        app.step(1.0 / 60);
        // Keep the message and banner up however long the run is.
        app.status_timer = 3.5;
        if (app.confirm_delete_idx) app.confirm_timer = 5.0;
    });
}

void BM_FrameTopBarAndStatus(benchmark::State& state) {
    BenchDir base;
    write_text(base / "zephlorin.pyw", "print('hi')\n");
    auto app = make_app(base.path());
    app->_set_status("\u2713  Saved as v001_2026-12-16_10-00", COL_GREEN);
    time_frames(state, *app);
}
BENCHMARK(BM_FrameTopBarAndStatus)->Iterations(FRAMES)->Unit(benchmark::kMillisecond);

// A pasted megabyte: a long path of folder names, some of them not ASCII.
std::string megabyte_of_path() {
    std::string text;
    while (text.size() < MiB) text += "/home/user/projects/caf\u00e9/r\u00e9sum\u00e9s";
    return text;
}

void BM_Frame(benchmark::State& state, const char* fixture) {
    auto base = full_store(fixture);
    auto app = make_app(base->path());
    app->selected_idx = 0;
    app->_set_status("\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw", COL_GREEN);
    app->confirm_delete_idx = 1;
    time_frames(state, *app);
}

// The target: frames with the newest version (the fixture) selected against
// frames with the next one (25 lines) selected, taken in turns. Each turn
// to the fixture starts its preview's scan over, so a long scan is measured
// while it goes on.
void BM_FramePreview(benchmark::State& state, const char* fixture) {
    auto base = full_store(fixture);
    auto app = make_app(base->path());
    app->_set_status("\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw", COL_GREEN);
    app->confirm_delete_idx = 2;
    auto frame = [&](int selected) {
        app->selected_idx = selected;
        app->step(1.0 / 60);
        app->status_timer = 3.5;
        app->confirm_timer = 5.0;
    };
    time_in_turns(state, "fixture", [&] { frame(0); }, "twenty_lines", [&] { frame(1); });
}

BENCHMARK_CAPTURE(BM_Frame, twenty_lines, "twenty_lines")
    ->Iterations(FRAMES)
    ->Unit(benchmark::kMillisecond);
#define FRAME_CASE(name)                                      \
    BENCHMARK_CAPTURE(BM_FramePreview, name, #name)           \
        ->Name("BM_Frame/" #name)                             \
        ->Iterations(2 * FRAMES)                              \
        ->Unit(benchmark::kMillisecond)
FRAME_CASE(one_gib_one_line);
FRAME_CASE(mib_of_ff);
FRAME_CASE(link_to_dev_zero);
FRAME_CASE(sparse_2gib);

// The target: frames with the overlay open against the same frames with it
// closed, taken in turns in one process.
void BM_FrameOverlay(benchmark::State& state, bool megabyte_typed) {
    auto base = full_store("twenty_lines");
    auto app = make_app(base->path());
    app->selected_idx = 0;
    app->_set_status("\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw", COL_GREEN);
    app->confirm_delete_idx = 1;
    if (megabyte_typed) app->path_input_text = megabyte_of_path();
    auto frame = [&](bool overlay) {
        app->path_input_active = overlay;
        app->step(1.0 / 60);
        app->status_timer = 3.5;
        app->confirm_timer = 5.0;
    };
    time_in_turns(
        state, "overlay", [&] { frame(true); }, "full_list", [&] { frame(false); });
}
BENCHMARK_CAPTURE(BM_FrameOverlay, overlay, false)
    ->Name("BM_Frame/overlay")
    ->Iterations(2 * FRAMES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameOverlay, overlay_1mb_typed, true)
    ->Name("BM_Frame/overlay_1mb_typed")
    ->Iterations(2 * FRAMES)
    ->Unit(benchmark::kMillisecond);

}  // namespace
