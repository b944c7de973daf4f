// Timings of the version store on real files under /tmp (the same disk as
// the project): a scan of a full versions folder and the preview reader on
// a short file and on 1 GiB without a line break (Save and Load are
// write_path_bench.cpp's). Each fixture is
// written once per run, on first use, and removed when the program ends.
#include "store/version_folders.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MiB = 1024 * 1024;

// A folder under /tmp for one fixture, removed with the program.
class BenchDir {
public:
    BenchDir() {
        char tmpl[] = "/tmp/vc_bench_XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// `count` bytes of `fill` in 1 MiB writes; real data, not a sparse hole,
// so reading it costs what reading a real file costs.
void write_filled(const std::string& path, std::size_t count, char fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(MiB, fill);
    for (std::size_t left = count; left > 0;) {
        std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// ---- Scan ------------------------------------------------------------------

// 999 version folders, each with a small version file, and 1000 other
// entries (files and folders whose names the pattern rejects).
const BenchDir& full_versions_folder() {
    static const BenchDir dir = [] {
        BenchDir d;
        fs::create_directory(d / "versions");
        for (int i = 1; i <= 999; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "v%03d_2025-01-%02d_12-00", i, 1 + i % 28);
            fs::create_directory(d / ("versions/" + std::string(name)));
            std::ofstream(d / ("versions/" + std::string(name) + "/zephlorin.pyw")) << "print(" << i << ")\n";
        }
        for (int i = 0; i < 1000; ++i) {
            std::string other = d / ("versions/other_" + std::to_string(i));
            if (i % 2) fs::create_directory(other);
            else std::ofstream(other) << "x";
        }
        return d;
    }();
    return dir;
}

void BM_ScanVersions(benchmark::State& state) {
    const std::string versions = full_versions_folder() / "versions";
    for (auto _ : state) {
        auto entries = scan_versions(versions);
        if (entries.size() != 999) state.SkipWithError("wrong number of versions");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_ScanVersions)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- Preview ---------------------------------------------------------------

const BenchDir& preview_fixture() {
    static const BenchDir dir = [] {
        BenchDir d;
        std::ofstream short_file(d / "short.pyw");
        for (int i = 1; i <= 20; ++i) short_file << "line " << i << " = some_call(argument, " << i << ")\n";
        short_file.close();
        write_filled(d / "huge.pyw", 1024 * MiB, 'x');
        return d;
    }();
    return dir;
}

void BM_PreviewTwentyLines(benchmark::State& state) {
    const std::string path = preview_fixture() / "short.pyw";
    for (auto _ : state) {
        auto lines = read_preview_lines(path, 20);
        if (lines.size() != 20) state.SkipWithError("wrong number of lines");
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_PreviewTwentyLines)->Unit(benchmark::kMicrosecond);

void BM_PreviewOneGiBWithoutLineBreak(benchmark::State& state) {
    const std::string path = preview_fixture() / "huge.pyw";
    for (auto _ : state) {
        auto lines = read_preview_lines(path, 20);
        if (lines.size() != 1 || lines[0].size() != PREVIEW_READ_LIMIT) state.SkipWithError("wrong preview");
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_PreviewOneGiBWithoutLineBreak)->Unit(benchmark::kMicrosecond);

}  // namespace
