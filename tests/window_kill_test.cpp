// The built program killed with SIGKILL in the middle of a large Load: the
// target must come out either wholly as it was or wholly as the version,
// never a mixture of the two and never cut short.
//
// The old content and the version differ in both fill byte and size, so any
// mixture shows: a file is only "old" when it has the old size and every
// byte is the old fill, and only "new" likewise.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "window_support.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t OLD_SIZE = 192 * MiB;
constexpr std::size_t NEW_SIZE = 256 * MiB;
constexpr char OLD_FILL = 'o';
constexpr char NEW_FILL = 'N';
constexpr int KILL_ROUNDS = 6;

// Centre of the first card's Load button while the list is at its top.
constexpr int LOAD_X = 198 + 30, LOAD_Y = 60 + 23 + 12;

constexpr const char* VERSION_FOLDER = "versions/v001_2025-01-01_00-00";
constexpr const char* TEMP_PREFIX = ".zephlorin.pyw.";

using Clock = std::chrono::steady_clock;
using KillWindowTest = RealWindowTest;

void fill_file(const std::string& path, char byte, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const std::string chunk(4 * MiB, byte);
    for (std::size_t done = 0; done < size;) {
        std::size_t n = std::min(chunk.size(), size - done);
        ssize_t w = ::write(fd, chunk.data(), n);
        if (w <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot close " + path + ": " + std::strerror(errno));
}

off_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// True when the file is exactly `size` bytes of `byte`; otherwise `why`
// says what differs.
bool is_whole(const std::string& path, char byte, std::size_t size, std::string& why) {
    off_t actual = size_of(path);
    if (actual != static_cast<off_t>(size)) {
        why = "size " + std::to_string(actual);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buf(4 * MiB);
    std::size_t offset = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0; offset += static_cast<std::size_t>(n)) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[static_cast<std::size_t>(i)] != byte) {
                why = "byte " + std::to_string(offset + static_cast<std::size_t>(i)) + " is '" +
                      buf[static_cast<std::size_t>(i)] + "'";
                ::close(fd);
                return false;
            }
        }
    }
    ::close(fd);
    if (offset != size) {
        why = "read " + std::to_string(offset) + " bytes";
        return false;
    }
    return true;
}

enum class Outcome { old_content, new_content, mixture };

std::ostream& operator<<(std::ostream& out, Outcome o) {
    return out << (o == Outcome::old_content ? "old" : o == Outcome::new_content ? "new" : "MIXED");
}

Outcome classify(const std::string& target, std::string& detail) {
    std::string why_not_old, why_not_new;
    if (is_whole(target, OLD_FILL, OLD_SIZE, why_not_old)) return Outcome::old_content;
    if (is_whole(target, NEW_FILL, NEW_SIZE, why_not_new)) return Outcome::new_content;
    detail = "not the old content (" + why_not_old + "), not the version (" + why_not_new + ")";
    return Outcome::mixture;
}

// Hidden temporary files that a Load left beside the target.
std::vector<std::string> temp_files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, TEMP_PREFIX, std::strlen(TEMP_PREFIX)) == 0) names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

TEST_F(KillWindowTest, KilledWhileLoadingLeavesTheTargetWhollyOldOrWhollyTheVersion) {
    const std::string target = at("zephlorin.pyw");
    make_dirs(at(VERSION_FOLDER));
    fill_file(at(std::string(VERSION_FOLDER) + "/zephlorin.pyw"), NEW_FILL, NEW_SIZE);

    // One Load left to finish shows how long a Load takes on this machine,
    // from the click to the new content under the target's name; the kills
    // are spread over that span.
    fill_file(target, OLD_FILL, OLD_SIZE);
    launch().click(LOAD_X, LOAD_Y);
    auto clicked = Clock::now();
    ASSERT_TRUE(wait_until([&] { return size_of(target) == static_cast<off_t>(NEW_SIZE); }, 60.0, 0.005))
        << "the Load did not finish within 60 s";
    const double load_s = std::chrono::duration<double>(Clock::now() - clicked).count();
    app_.reset();
    std::string detail;
    ASSERT_EQ(classify(target, detail), Outcome::new_content) << "an uninterrupted Load: " << detail;

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    int old_count = 0, new_count = 0, temps_left = 0;
    std::ostringstream rounds;
    for (int round = 0; round < KILL_ROUNDS; ++round) {
        if (classify(target, detail) != Outcome::old_content) fill_file(target, OLD_FILL, OLD_SIZE);
        // One moment in each slice of the Load, so early and late kills both occur.
        const double delay_s = (round + within(rng)) * load_s / KILL_ROUNDS;

        launch().click(LOAD_X, LOAD_Y);
        sleep_seconds(delay_s);
        app_.reset();  // SIGKILL to the program's process group, then reaped

        Outcome outcome = classify(target, detail);
        EXPECT_NE(outcome, Outcome::mixture)
            << "round " << round << ", killed " << static_cast<int>(delay_s * 1000) << " ms after the click (seed " << seed
            << "): " << detail;
        std::vector<std::string> temps = temp_files(base());
        rounds << "\n  round " << round << ": killed after " << static_cast<int>(delay_s * 1000)
               << " ms, target " << outcome << (temps.empty() ? "" : ", temporary file left");
        old_count += outcome == Outcome::old_content;
        new_count += outcome == Outcome::new_content;
        temps_left += !temps.empty();
        // A killed program cannot clean up after itself; the leftover only
        // takes room, it never shows under the target's name.
        for (const std::string& t : temps) ::unlink(at(t).c_str());
    }
    std::cout << "Load of " << NEW_SIZE / MiB << " MiB takes " << static_cast<int>(load_s * 1000)
              << " ms; after " << KILL_ROUNDS << " kills the target was old " << old_count << " times, new "
              << new_count << " times; a temporary file was left " << temps_left << " times (seed " << seed
              << ")" << rounds.str() << "\n";
    RecordProperty("load_ms", static_cast<int>(load_s * 1000));
    RecordProperty("kills_old", old_count);
    RecordProperty("kills_new", new_count);
    RecordProperty("temporary_files_left", temps_left);
}

}  // namespace
