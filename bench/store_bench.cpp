// Timings of the version store on real files under /tmp (the same disk as
// the project): a scan of a full versions folder, Save of a 256 MiB target
// next to `cp --preserve=mode,timestamps` of the same file, and the preview
// reader on a short file and on 1 GiB without a line break. Each fixture is
// written once per run, on first use, and removed when the program ends.
#include "store/version_folders.h"
#include "store/version_ops.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// ---- Save next to cp -------------------------------------------------------

constexpr std::size_t SAVE_SIZE = 256 * MiB;

const BenchDir& save_fixture() {
    static const BenchDir dir = [] {
        BenchDir d;
        write_filled(d / "zephlorin.pyw", SAVE_SIZE, 's');
        fs::create_directory(d / "versions");
        return d;
    }();
    return dir;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times one run of cp --preserve=mode,timestamps src dst.
double time_cp(const std::string& src, const std::string& dst) {
    const char* argv[] = {"cp", "--preserve=mode,timestamps", src.c_str(), dst.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double s = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double time_save(const BenchDir& d) {
    auto start = Clock::now();
    std::error_code ec = save_version_copy(d / "zephlorin.pyw", d / "versions", "v001_2025-01-01_00-00");
    double s = seconds_since(start);
    return ec ? -1 : s;
}

void remove_copies(const BenchDir& d) {
    remove_version_folder(d / "versions/v001_2025-01-01_00-00");
    ::unlink((d / "cp_copy.pyw").c_str());
}

// Each iteration runs a Save and a cp of the same file, taking turns at going
// first so neither always meets the other's unwritten pages; the copies are
// removed outside the timed parts. The counters hold each one's throughput
// and their ratio (Save over cp, so 1.0 means as fast as cp).
void BM_SaveVersusCp(benchmark::State& state) {
    const BenchDir& d = save_fixture();
    time_cp(d / "zephlorin.pyw", d / "cp_copy.pyw");  // warm the page cache
    remove_copies(d);
    double save_total = 0, cp_total = 0;
    bool save_first = true;
    for (auto _ : state) {
        double cp_s = save_first ? 0 : time_cp(d / "zephlorin.pyw", d / "cp_copy.pyw");
        double save_s = time_save(d);
        if (save_first) cp_s = time_cp(d / "zephlorin.pyw", d / "cp_copy.pyw");
        save_first = !save_first;
        if (save_s < 0 || cp_s < 0) {
            state.SkipWithError("copy failed");
            break;
        }
        state.SetIterationTime(save_s);
        save_total += save_s;
        cp_total += cp_s;
        remove_copies(d);
    }
    const double bytes = static_cast<double>(SAVE_SIZE) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (save_total > 0 && cp_total > 0) {
        state.counters["save_MiB_per_s"] = bytes / MiB / save_total;
        state.counters["cp_MiB_per_s"] = bytes / MiB / cp_total;
        state.counters["save_vs_cp"] = cp_total / save_total;
    }
}
BENCHMARK(BM_SaveVersusCp)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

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
