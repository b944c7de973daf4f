// The built program killed with SIGKILL in the middle of a large Load or
// Save. A Load's target must come out either wholly as it was or wholly as
// the version, never a mixture of the two and never cut short; a Save
// leaves either a whole version or none under a listed name. Whatever
// hidden work a kill leaves behind is gone once the program has started
// again.
//
// The old content and the version differ in both fill byte and size, so any
// mixture shows: a file is only "old" when it has the old size and every
// byte is the old fill, and only "new" likewise.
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

// Centre of the first card's Load button while the list is at its top, and
// of the Save button.
constexpr int LOAD_X = 198 + 30, LOAD_Y = 60 + 23 + 12;
constexpr int SAVE_X = 480 + 95, SAVE_Y = 10 + 16;

constexpr const char* VERSION_FOLDER = "versions/v001_2025-01-01_00-00";
constexpr const char* WORK_PREFIX = ".version-changer-";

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

// The hidden working items of the program in a folder.
std::vector<std::string> work_items(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& n : listing(dir))
        if (n.rfind(WORK_PREFIX, 0) == 0) names.push_back(n);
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
    int old_count = 0, new_count = 0;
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
        rounds << "\n  round " << round << ": killed after " << static_cast<int>(delay_s * 1000)
               << " ms, target " << outcome;
        old_count += outcome == Outcome::old_content;
        new_count += outcome == Outcome::new_content;
    }
    // The new content is written unnamed and only then linked in, so a kill
    // leaves nothing beside the target; a start sweeps the versions folder.
    EXPECT_EQ(work_items(base()), std::vector<std::string>{}) << "left beside the target";
    launch();
    EXPECT_TRUE(wait_until([&] { return work_items(at("versions")).empty(); }, 10.0))
        << "still there after a restart: " << work_items(at("versions")).size();
    app_.reset();
    std::cout << "Load of " << NEW_SIZE / MiB << " MiB takes " << static_cast<int>(load_s * 1000)
              << " ms; after " << KILL_ROUNDS << " kills the target was old " << old_count << " times, new "
              << new_count << " times (seed " << seed << ")" << rounds.str() << "\n";
    RecordProperty("load_ms", static_cast<int>(load_s * 1000));
    RecordProperty("kills_old", old_count);
    RecordProperty("kills_new", new_count);
}

TEST_F(KillWindowTest, KilledWhileSavingLeavesOnlyWholeVersionsAndNothingAfterARestart) {
    const std::string target = at("zephlorin.pyw");
    fill_file(target, NEW_FILL, NEW_SIZE);

    // One Save left to finish: from the click to the version under its name.
    launch().click(SAVE_X, SAVE_Y);
    auto clicked = Clock::now();
    ASSERT_TRUE(wait_until([&] { return version_folders(at("versions")).size() == 1; }, 60.0, 0.005))
        << "the Save did not finish within 60 s";
    const double save_s = std::chrono::duration<double>(Clock::now() - clicked).count();
    app_.reset();

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::ostringstream rounds;
    for (int round = 0; round < KILL_ROUNDS; ++round) {
        const double delay_s = (round + within(rng)) * save_s / KILL_ROUNDS;
        launch().click(SAVE_X, SAVE_Y);
        sleep_seconds(delay_s);
        app_.reset();
        rounds << "\n  round " << round << ": killed after " << static_cast<int>(delay_s * 1000) << " ms, "
               << version_folders(at("versions")).size() << " versions, " << work_items(at("versions")).size()
               << " hidden";
    }

    launch();
    EXPECT_TRUE(wait_until([&] { return work_items(at("versions")).empty(); }, 10.0))
        << "still there after a restart: " << work_items(at("versions")).size();
    app_.reset();
    for (const std::string& v : version_folders(at("versions"))) {
        std::string why;
        EXPECT_EQ(listing(at("versions/" + v)), std::vector<std::string>{"zephlorin.pyw"}) << v;
        EXPECT_TRUE(is_whole(at("versions/" + v + "/zephlorin.pyw"), NEW_FILL, NEW_SIZE, why)) << v << ": " << why;
    }
    std::cout << "Save of " << NEW_SIZE / MiB << " MiB takes " << static_cast<int>(save_s * 1000) << " ms (seed "
              << seed << ")" << rounds.str() << "\n";
    RecordProperty("save_ms", static_cast<int>(save_s * 1000));
}

}  // namespace
