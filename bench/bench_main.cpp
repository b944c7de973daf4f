// The benchmarks program. Run without arguments, it runs every benchmark in a
// process of its own: a case never starts on a heap, a glibc mmap threshold
// or a glyph cache that an earlier case left warm, which is what the tool
// meets when it starts. It writes the large preview files once for the whole
// run, prints one table of all cases, and then each target as a ratio of two
// cases measured in this same run.
//
// With any argument it is Google Benchmark's own main, every selected case in
// this one process (quick loops, --benchmark_filter=...); its figures can then
// be flattered by the cases run before.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

// A target: a ratio and its limit. Either a counter that a case measured in
// turns (the two kinds of pass in one process, so that a shared machine's
// drifting load meets both alike), or the ratio of two cases' medians, each
// from its own process.
struct Ratio {
    const char* what;
    const char* numerator;    // a case
    const char* denominator;  // a case, or a counter of the numerator case
    double limit;
};

const Ratio RATIOS[] = {
    {"scan of 999 versions / bare getdents64 + fstatat loop", "BM_ScanVersusBareLoop",
     "scan_vs_bare", 1.2},
    {"full-window dimming / full-window SDL_FillRect", "BM_DimWholeWindow", "dim_vs_fillrect", 2.0},
    {"overlay frame / full-list frame", "BM_Frame/overlay", "overlay_vs_full_list", 1.5},
    {"overlay frame, 1 MB typed / full-list frame", "BM_Frame/overlay_1mb_typed",
     "overlay_vs_full_list", 1.5},
    {"frame, 1 GiB one line / 20-line file", "BM_Frame/one_gib_one_line",
     "fixture_vs_twenty_lines", 1.2},
    {"frame, 1 MiB of 0xFF / 20-line file", "BM_Frame/mib_of_ff", "fixture_vs_twenty_lines", 1.2},
    {"frame, link to /dev/zero / 20-line file", "BM_Frame/link_to_dev_zero",
     "fixture_vs_twenty_lines", 1.2},
    {"frame, 2 GiB sparse / 20-line file", "BM_Frame/sparse_2gib", "fixture_vs_twenty_lines", 1.2},
};

// Cases whose median pass has a limit of its own, in milliseconds.
struct Ceiling {
    const char* prefix;
    double limit_ms;
};
const Ceiling CEILINGS[] = {{"BM_PreviewFrame/", 0.1}};

struct Result {
    std::string time;  // per iteration, with its unit, or the error
    std::map<std::string, double> counters;
};

std::string self_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "/proc/self/exe";
}

// The case's name as a pattern that matches only it.
std::string exact_pattern(const std::string& name) {
    std::string p = "^";
    for (char c : name) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) p += '\\';
        p += c;
    }
    return p + "$";
}

// Writes each finished case as one line of the results file: its name, its
// time per iteration and its counters.
class ResultFileReporter : public benchmark::BenchmarkReporter {
    using BenchmarkName = benchmark::BenchmarkName;

public:
    explicit ResultFileReporter(const char* path) : out_(path, std::ios::app) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The case's name without the "/iterations:N" that fixed counts add.
            const BenchmarkName& n = run.run_name;
            out_ << n.function_name << (n.args.empty() ? "" : "/" + n.args) << '\t';
            if (run.error_occurred) {
                out_ << "error: " << run.error_message << '\n';
                continue;
            }
            char time[64];
            std::snprintf(time, sizeof time, "%.4g %s", run.GetAdjustedRealTime(),
                          benchmark::GetTimeUnitString(run.time_unit));
            out_ << time;
            for (const auto& [key, counter] : run.counters) out_ << '\t' << key << '=' << counter.value;
            out_ << '\n';
        }
        out_.flush();
    }

private:
    std::ofstream out_;
};

int run_child(int argc, char** argv, const char* results) {
    benchmark::Initialize(&argc, argv);
    ResultFileReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Runs this program with the arguments and waits for it; its exit status.
// Its standard output goes to `out` when that is given.
int run_self(const std::string& exe, const std::vector<std::string>& args,
             const std::string& out = "") {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names of all cases, in their order of registration.
std::vector<std::string> list_cases(const std::string& exe, const std::string& scratch) {
    const std::string listed = scratch + "/cases";
    std::vector<std::string> names;
    if (run_self(exe, {"--benchmark_list_tests=true"}, listed) != 0) return names;
    std::ifstream in(listed);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

std::map<std::string, Result> read_results(const std::string& path) {
    std::map<std::string, Result> results;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, field;
        std::getline(fields, name, '\t');
        Result& r = results[name];
        std::getline(fields, r.time, '\t');
        while (std::getline(fields, field, '\t')) {
            const auto eq = field.find('=');
            if (eq != std::string::npos) r.counters[field.substr(0, eq)] = std::stod(field.substr(eq + 1));
        }
    }
    return results;
}

// A case's figure for ratios: its median pass where it reports one.
double figure(const Result& r) {
    if (auto it = r.counters.find("median_ms"); it != r.counters.end()) return it->second;
    return std::strtod(r.time.c_str(), nullptr);
}

void print_table(const std::map<std::string, Result>& results) {
    std::printf("%-44s %14s   %s\n", "case (each in a fresh process)", "time/iteration", "counters");
    for (const auto& [name, r] : results) {
        std::string counters;
        for (const auto& [key, value] : r.counters) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s%s=%.4g", counters.empty() ? "" : "  ", key.c_str(), value);
            counters += buf;
        }
        std::printf("%-44s %14s   %s\n", name.c_str(), r.time.c_str(), counters.c_str());
    }
}

void print_targets(const std::map<std::string, Result>& results) {
    std::printf("\n%-58s %8s %8s\n", "target (median passes, same run)", "ratio", "limit");
    for (const Ratio& t : RATIOS) {
        auto num = results.find(t.numerator);
        if (num == results.end()) continue;
        double ratio = 0;
        if (auto counter = num->second.counters.find(t.denominator); counter != num->second.counters.end()) {
            ratio = counter->second;
        } else if (auto den = results.find(t.denominator); den != results.end()) {
            ratio = figure(num->second) / figure(den->second);
        } else {
            continue;
        }
        std::printf("%-58s %8.2f %8.2f  %s\n", t.what, ratio, t.limit, ratio <= t.limit ? "ok" : "OVER");
    }
    for (const Ceiling& c : CEILINGS)
        for (const auto& [name, r] : results)
            if (name.rfind(c.prefix, 0) == 0) {
                const double ms = figure(r);
                std::printf("%-58s %5.3f ms %5.3f ms  %s\n", name.c_str(), ms, c.limit_ms,
                            ms <= c.limit_ms ? "ok" : "OVER");
            }
}

int run_all(const std::string& exe) {
    BenchDir scratch;
    const std::string fixtures = scratch / "fixtures";
    const std::string results = scratch / "results";
    std::filesystem::create_directory(fixtures);
    std::printf("writing the preview fixtures (1 GiB of one line, 2 GiB sparse, ...)\n");
    write_preview_fixtures(fixtures);
    const std::vector<std::string> cases = list_cases(exe, scratch.path());
    ::setenv("VC_BENCH_FIXTURES", fixtures.c_str(), 1);
    ::setenv("VC_BENCH_RESULTS", results.c_str(), 1);
    for (const std::string& name : cases) {
        std::printf("running %s\n", name.c_str());
        std::fflush(stdout);
        if (run_self(exe, {"--benchmark_filter=" + exact_pattern(name)}) != 0)
            std::printf("  %s ended abnormally\n", name.c_str());
    }
    std::printf("\n");
    const auto found = read_results(results);
    print_table(found);
    print_targets(found);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* results = std::getenv("VC_BENCH_RESULTS"); results && *results)
        return run_child(argc, argv, results);
    if (argc > 1) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    return run_all(self_path());
}
