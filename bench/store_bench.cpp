// Timings of the version store's write path on real files under /tmp (the
// same disk as the project): Save of a 256 MiB target next to
// `cp --preserve=mode,timestamps` of the same file. The fixture is written
// once, on first use, and removed when the program ends. The scan and the
// preview have benchmarks of their own (scan_bench.cpp, preview_bench.cpp).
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

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

}  // namespace
