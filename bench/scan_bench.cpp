// The scan of a versions folder with 999 versions and 1000 other entries
// (a first scan, and a rescan into the list the application holds), next
// to its floor: a bare loop of getdents64 over the same folder and one
// fstatat of each version file, which is all the system calls a scan needs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bench_support.h"
#include "store/version_folders.h"

namespace {

namespace fs = std::filesystem;

const BenchDir& full_versions_folder() {
    static const BenchDir dir = [] {
        BenchDir d;
        fs::create_directory(d / "versions");
        for (int i = 1; i <= 999; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "v%03d_2025-01-%02d_12-00", i, 1 + i % 28);
            fs::create_directory(d / ("versions/" + std::string(name)));
            write_text(d / ("versions/" + std::string(name) + "/zephlorin.pyw"),
                       "print(" + std::to_string(i) + ")\n");
        }
        for (int i = 0; i < 1000; ++i) {
            const std::string other = d / ("versions/other_" + std::to_string(i));
            if (i % 2) fs::create_directory(other);
            else write_text(other, "x");
        }
        return d;
    }();
    return dir;
}

// The kernel's work of a scan and nothing else: the listing, and a stat of
// <name>/zephlorin.pyw for every 21-byte name that starts with 'v'.
int bare_scan(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    alignas(8) char buf[32 * 1024];
    int found = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            at += d->d_reclen;
            if (d->d_name[0] != 'v' || std::strlen(d->d_name) != 21) continue;
            char rel[40];
            std::memcpy(rel, d->d_name, 21);
            std::memcpy(rel + 21, "/zephlorin.pyw", 15);
            struct stat st;
            found += ::fstatat(fd, rel, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
    }
    ::close(fd);
    return found;
}

// A first scan: every record and string made anew.
void scan_full_folder(benchmark::State& state, const std::string& versions) {
    auto entries = scan_versions(versions);
    if (entries.size() != 999) state.SkipWithError("wrong number of versions");
    benchmark::DoNotOptimize(entries.data());
}

// A rescan as the application makes it: into the list it already holds.
void rescan_full_folder(benchmark::State& state, const std::string& versions,
                        std::vector<VersionEntry>& list) {
    std::error_code ec;
    scan_versions(versions, list, ec);
    if (ec || list.size() != 999) state.SkipWithError("wrong number of versions");
    benchmark::DoNotOptimize(list.data());
}

void bare_scan_full_folder(benchmark::State& state, const std::string& versions) {
    if (bare_scan(versions) != 999) state.SkipWithError("wrong number of versions");
}

void BM_ScanVersions(benchmark::State& state) {
    const std::string versions = full_versions_folder() / "versions";
    time_each_pass(state, [&] { scan_full_folder(state, versions); });
}
BENCHMARK(BM_ScanVersions)->Iterations(500)->Unit(benchmark::kMillisecond);

// The target: the application's rescan against the bare loop, taken in
// turns; the first scan of the list, against the same loop, for reference.
void BM_ScanVersusBareLoop(benchmark::State& state) {
    const std::string versions = full_versions_folder() / "versions";
    std::vector<VersionEntry> list = scan_versions(versions);
    time_in_turns(
        state, "scan", [&] { rescan_full_folder(state, versions, list); }, "bare",
        [&] { bare_scan_full_folder(state, versions); }, 10);
}
BENCHMARK(BM_ScanVersusBareLoop)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_FirstScanVersusBareLoop(benchmark::State& state) {
    const std::string versions = full_versions_folder() / "versions";
    time_in_turns(
        state, "scan", [&] { scan_full_folder(state, versions); }, "bare",
        [&] { bare_scan_full_folder(state, versions); }, 10);
}
BENCHMARK(BM_FirstScanVersusBareLoop)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
