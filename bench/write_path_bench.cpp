// Save and Load side by side with the commands a careful user would run
// instead, in the same run and on the same disk (/tmp):
//
//   Save of 4 KiB and of 256 MiB   cp --preserve=mode,timestamps, then sync of the copy
//   Load of 256 MiB                cp, then sync of the copy
//   Save and Load of 2 GiB sparse  cp --sparse=auto
//
// Every measured run on either side is a fresh process (the store side runs
// bench/tools/store_op), the two sides take turns at going first, and the
// copies are removed outside the timed parts, so neither side meets the
// other's warm process or unwritten pages. Each case reports the medians of
// both sides and their ratio (store over command: 1.0 is as fast), and the
// sparse cases the blocks each copy allocated next to the source's.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef VC_STORE_OP
#error "VC_STORE_OP must name the store_op helper program"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Command = std::vector<std::string>;

constexpr off_t MiB = 1024 * 1024;
constexpr const char* FOLDER = "v001_2025-01-01_00-00";

class BenchDir {
public:
    BenchDir() {
        char tmpl[] = "/tmp/vc_write_bench_XXXXXX";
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

// Seconds one run of the command took, or -1 when it failed.
double time_command(const Command& cmd) {
    std::vector<char*> argv;
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double time_commands(const std::vector<Command>& cmds) {
    double total = 0;
    for (const Command& c : cmds) {
        double s = time_command(c);
        if (s < 0) return -1;
        total += s;
    }
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

off_t blocks_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_blocks : -1;
}

void write_filled(const std::string& path, off_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(MiB, 's');
    for (off_t left = size; left > 0; left -= std::min<off_t>(left, MiB))
        out.write(block.data(), static_cast<std::streamsize>(std::min<off_t>(left, MiB)));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// 2 GiB with 64 KiB of data at the start, the middle and the end.
void write_sparse(const std::string& path) {
    const off_t size = 2048 * MiB;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string chunk(64 * 1024, 'd');
    for (off_t at : {off_t{0}, size / 2, size - static_cast<off_t>(chunk.size())}) {
        out.seekp(at);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

struct Sides {
    Command store;               // the store operation
    std::vector<Command> other;  // what it is compared with
    std::string store_copy;      // where each side's copy lands
    std::string other_copy;
    std::function<void()> reset;  // removes both copies (and restores a Load's target)
};

// Runs both sides in turns and reports their medians and ratio; with a
// source given, also the blocks each copy allocated next to the source's.
void compare(benchmark::State& state, const Sides& sides, const std::string& source = "") {
    sides.reset();
    time_commands(sides.other);  // warm the page cache with the source
    sides.reset();
    std::vector<double> store_s, other_s;
    off_t store_blocks = 0, other_blocks = 0;
    bool store_first = true;
    for (auto _ : state) {
        double o = store_first ? 0 : time_commands(sides.other);
        double s = time_command(sides.store);
        if (store_first) o = time_commands(sides.other);
        store_first = !store_first;
        if (s < 0 || o < 0) {
            state.SkipWithError("a copy failed");
            break;
        }
        state.SetIterationTime(s);
        store_s.push_back(s);
        other_s.push_back(o);
        store_blocks = std::max(store_blocks, blocks_of(sides.store_copy));
        other_blocks = std::max(other_blocks, blocks_of(sides.other_copy));
        sides.reset();
    }
    state.counters["store_ms"] = median(store_s) * 1000;
    state.counters["command_ms"] = median(other_s) * 1000;
    state.counters["store_vs_command"] = median(store_s) / median(other_s);
    if (!source.empty()) {
        state.counters["source_blocks"] = static_cast<double>(blocks_of(source));
        state.counters["store_blocks"] = static_cast<double>(store_blocks);
        state.counters["command_blocks"] = static_cast<double>(other_blocks);
    }
}

// A Save of a target of the given content, against cp --preserve + sync
// (or cp --sparse=auto for the sparse file).
void save_case(benchmark::State& state, const std::function<void(const std::string&)>& make, bool sparse) {
    BenchDir d;
    make(d / "zephlorin.pyw");
    fs::create_directory(d / "versions");
    const std::string saved = d / ("versions/" + std::string(FOLDER));
    Sides sides;
    sides.store = {VC_STORE_OP, "save", d / "zephlorin.pyw", d / "versions", FOLDER};
    if (sparse) {
        sides.other = {{"cp", "--sparse=auto", "--preserve=mode,timestamps", d / "zephlorin.pyw", d / "copy"}};
    } else {
        sides.other = {{"cp", "--preserve=mode,timestamps", d / "zephlorin.pyw", d / "copy"}, {"sync", d / "copy"}};
    }
    sides.store_copy = saved + "/zephlorin.pyw";
    sides.other_copy = d / "copy";
    sides.reset = [&] {
        std::error_code ec;
        fs::remove_all(saved, ec);
        fs::remove(d / "copy", ec);
    };
    compare(state, sides, sparse ? d / "zephlorin.pyw" : "");
}

// A Load of a version over an existing target of another content, against
// cp of the same file over a copy of that target, then sync (or
// cp --sparse=auto for the sparse file).
void load_case(benchmark::State& state, const std::function<void(const std::string&)>& make, bool sparse) {
    BenchDir d;
    make(d / "version.pyw");
    fs::create_directory(d / "versions");
    Sides sides;
    sides.store = {VC_STORE_OP, "load", d / "version.pyw", d / "target.pyw", d / "versions"};
    if (sparse) {
        sides.other = {{"cp", "--sparse=auto", "--preserve=mode,timestamps", d / "version.pyw", d / "copy.pyw"}};
    } else {
        sides.other = {{"cp", "--preserve=mode,timestamps", d / "version.pyw", d / "copy.pyw"}, {"sync", d / "copy.pyw"}};
    }
    sides.store_copy = d / "target.pyw";
    sides.other_copy = d / "copy.pyw";
    sides.reset = [&] {
        // Both destinations start as the same small existing file.
        std::ofstream(d / "target.pyw", std::ios::trunc) << "print('the current content')\n";
        std::ofstream(d / "copy.pyw", std::ios::trunc) << "print('the current content')\n";
    };
    compare(state, sides, sparse ? d / "version.pyw" : "");
}

void BM_SaveFourKiB(benchmark::State& state) {
    save_case(state, [](const std::string& p) { write_filled(p, 4096); }, false);
}
void BM_SaveQuarterGiB(benchmark::State& state) {
    save_case(state, [](const std::string& p) { write_filled(p, 256 * MiB); }, false);
}
void BM_SaveSparseTwoGiB(benchmark::State& state) { save_case(state, write_sparse, true); }
void BM_LoadQuarterGiB(benchmark::State& state) {
    load_case(state, [](const std::string& p) { write_filled(p, 256 * MiB); }, false);
}
void BM_LoadSparseTwoGiB(benchmark::State& state) { load_case(state, write_sparse, true); }

BENCHMARK(BM_SaveFourKiB)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveQuarterGiB)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSparseTwoGiB)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadQuarterGiB)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSparseTwoGiB)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
