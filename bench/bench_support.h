// What the benchmark files share: a temporary folder per fixture, files
// written without growing this process's heap, the folder of large fixtures
// that the runner (bench_main.cpp) writes once per run for all cases, and the
// timing of each pass of a benchmark's loop, reported as its median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

inline constexpr std::size_t MiB = 1024 * 1024;

// A new folder under /tmp, removed with everything in it when the object goes.
class BenchDir {
public:
    BenchDir();
    ~BenchDir();
    BenchDir(BenchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Creates or replaces `path` with exactly `text`.
void write_text(const std::string& path, const std::string& text);

// `count` bytes of `fill`, written from one static block so that writing a
// gigabyte leaves the heap as it was; real data, not a sparse hole.
void write_filled(const std::string& path, std::size_t count, char fill);

// The preview files every preview and frame case runs on, by case name:
// twenty_lines, one_gib_one_line, mib_of_ff, link_to_dev_zero, sparse_2gib.
// The runner writes them once per run into the folder it names in
// VC_BENCH_FIXTURES; a case run on its own writes them on first use.
std::string preview_fixture(const std::string& name);
// Writes every preview fixture into `dir`.
void write_preview_fixtures(const std::string& dir);

// Times each pass of the benchmark's loop, runs `body` in it, and reports the
// median and the slowest pass in milliseconds and the process's peak resident
// memory. A median is what a frame costs most of the time and is not moved
// by the rare pass that a shared machine slows down.
// Give every timed case a fixed number of iterations, so that the list of
// times is sized once, before the first pass.
template <class Body>
void time_each_pass(benchmark::State& state, Body body);

double now_ms();
void report_pass_times(benchmark::State& state, std::vector<double>& pass_ms);
double median(std::vector<double> values);

// For a target stated as a ratio of two kinds of pass: runs them in turns,
// `block` passes of one kind and then of the other, so that both meet the
// same machine (a shared machine's load drifts over seconds) and the same
// process state. Reports the median of each kind in milliseconds and their
// ratio, under the names given. Each benchmark iteration is one pass.
template <class First, class Second>
void time_in_turns(benchmark::State& state, const char* first_name, First first,
                   const char* second_name, Second second, int block = 30);

template <class Body>
void time_each_pass(benchmark::State& state, Body body) {
    std::vector<double> pass_ms;
    pass_ms.reserve(static_cast<std::size_t>(std::min<benchmark::IterationCount>(
        state.max_iterations, 1 << 20)));
    for (auto _ : state) {
        const double t0 = now_ms();
        body();
        pass_ms.push_back(now_ms() - t0);
    }
    report_pass_times(state, pass_ms);
}

template <class First, class Second>
void time_in_turns(benchmark::State& state, const char* first_name, First first,
                   const char* second_name, Second second, int block) {
    std::vector<double> first_ms, second_ms;
    long pass = 0;
    for (auto _ : state) {
        const bool is_first = (pass++ / block) % 2 == 0;
        const double t0 = now_ms();
        if (is_first) first();
        else second();
        (is_first ? first_ms : second_ms).push_back(now_ms() - t0);
    }
    const double a = median(first_ms), b = median(second_ms);
    state.counters[std::string(first_name) + "_ms"] = a;
    state.counters[std::string(second_name) + "_ms"] = b;
    state.counters[std::string(first_name) + "_vs_" + second_name] = b > 0 ? a / b : 0;
}
