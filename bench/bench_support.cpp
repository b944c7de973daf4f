// Fixtures and pass timing shared by the benchmark files (see bench_support.h).
#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

const char* const PREVIEW_FIXTURES[] = {"twenty_lines", "one_gib_one_line", "mib_of_ff",
                                        "link_to_dev_zero", "sparse_2gib"};

// One write may take fewer bytes than asked, so it loops until all are written. A zero or failing
// write throws rather than looping forever.
void write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0) throw std::runtime_error("write failed");
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Opens with O_TRUNC so an existing file is replaced, and with O_CLOEXEC so the descriptor is not
// passed to processes this one starts.
int create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    return fd;
}

// The first line of a program, then a hole to 2 GiB: a second line of
// zero bytes that the disk does not hold.
void write_sparse(const std::string& path) {
    const int fd = create(path);
    const std::string first = "print('sparse')\n";
    write_all(fd, first.data(), first.size());
    // Extending the 16-byte file to 2048 MiB leaves the rest as a hole. The descriptor is closed
    // before any throw, so a failure does not leak it.
    const bool ok = ::ftruncate(fd, 2048 * static_cast<off_t>(MiB)) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot extend " + path);
}

std::string twenty_lines() {
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "def handler_" + std::to_string(i) + "(event):  # keeps the preview busy\n";
    return text;
}

// The runner's folder, or one of this process's own written on first use.
const std::string& fixture_dir() {
    // Worked out once, on the first call. The runner's VC_BENCH_FIXTURES comes first, so every
    // child process reads the same files. Otherwise a static BenchDir, removed at exit, is filled
    // here.
    static const std::string dir = [] {
        if (const char* named = std::getenv("VC_BENCH_FIXTURES"); named && *named)
            return std::string(named);
        static BenchDir own;
        write_preview_fixtures(own.path());
        return own.path();
    }();
    return dir;
}

}  // namespace

BenchDir::BenchDir() {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/vc_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

BenchDir::~BenchDir() {
    // A moved-from BenchDir has an empty path and must remove nothing.
    if (path_.empty()) return;  // moved away
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_text(const std::string& path, const std::string& text) {
    const int fd = create(path);
    write_all(fd, text.data(), text.size());
    ::close(fd);
}

void write_filled(const std::string& path, std::size_t count, char fill) {
    // The static 1 MiB block keeps a gigabyte off the heap and the stack. It is refilled on every
    // call, since fill may differ. For example, count 1024 MiB gives 1024 whole writes, and MiB +
    // 1 gives one whole write and one of a single byte.
    static char block[1 << 20];
    const int fd = create(path);
    std::fill(std::begin(block), std::end(block), fill);
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, sizeof block);
        write_all(fd, block, n);
        left -= n;
    }
    ::close(fd);
}

void write_preview_fixtures(const std::string& dir) {
    write_text(dir + "/twenty_lines", twenty_lines());
    write_filled(dir + "/one_gib_one_line", 1024 * MiB, 'x');
    write_filled(dir + "/mib_of_ff", MiB, '\xFF');
    // create_symlink throws when the name already exists, so dir must be a fresh folder.
    fs::create_symlink("/dev/zero", dir + "/link_to_dev_zero");
    write_sparse(dir + "/sparse_2gib");
}

std::string preview_fixture(const std::string& name) {
    for (const char* known : PREVIEW_FIXTURES)
        if (name == known) return fixture_dir() + "/" + name;
    throw std::invalid_argument("no preview fixture " + name);
}

double now_ms() {
    // steady_clock never jumps with the wall clock. Its epoch is arbitrary, so only differences
    // between two calls mean anything.
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // With an even count it takes the upper middle value: {1,2,3,4} gives 3.
    return values[values.size() / 2];
}

void report_pass_times(benchmark::State& state, std::vector<double>& pass_ms) {
    // Sorts the caller's vector in place. The median uses the same upper-middle rule as median().
    std::sort(pass_ms.begin(), pass_ms.end());
    state.counters["median_ms"] = pass_ms.empty() ? 0.0 : pass_ms[pass_ms.size() / 2];
    state.counters["max_ms"] = pass_ms.empty() ? 0.0 : pass_ms.back();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
