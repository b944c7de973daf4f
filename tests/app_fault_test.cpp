// Save, Load and Delete meeting real file-system faults: a small tmpfs that
// runs out of room, and a folder that an ordinary user may not empty. The
// base directory of each test is a fresh tmpfs mount, so the target and its
// versions folder both live on it; the faults are the kernel's own, not
// stand-ins.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

#include "app_support.h"


namespace {

// Folders that another program put into the versions folder; only a rescan
// brings them into the list.
const std::string OLDER = "v001_2025-01-01_00-00";
const std::string NEWER = "v002_2025-01-01_00-01";

std::vector<std::string> listed_names(const VersionChangerApp& app) {
    std::vector<std::string> names;
    for (const VersionEntry& v : app.versions) names.push_back(v.name);
    return names;
}

// A version folder made on disk, the way a Save would leave it.
void put_version(const std::string& versions_dir, const std::string& name, const std::string& content) {
    make_dirs(versions_dir + "/" + name);
    write_file(versions_dir + "/" + name + "/zephlorin.pyw", content);
}

// The application's base directory is a 1 MiB tmpfs mounted over the test's
// temporary folder. Where mounting is refused (no root, no CAP_SYS_ADMIN, a
// locked-down container) the test says so and skips. The mount goes in
// TearDown, which GoogleTest runs after a failed or thrown test too.
class TmpfsAppTest : public AppTest {
protected:
    static constexpr std::size_t FS_SIZE = 1024 * 1024;

    void SetUp() override {
        const std::string options = "size=" + std::to_string(FS_SIZE) + ",mode=0755";
        if (::mount("tmpfs", tmp.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << tmp.path() << " (" << std::strerror(errno)
                         << "): these tests need root with the right to mount";
        }
        mounted_ = true;
    }

    void TearDown() override {
        app.reset();
        if (!mounted_) return;
        if (::umount2(tmp.path().c_str(), 0) != 0) {
            // Something still holds a file on it: detach it now, the kernel
            // frees it once the last holder lets go.
            ADD_FAILURE() << "unmounting " << tmp.path() << ": " << std::strerror(errno);
            ::umount2(tmp.path().c_str(), MNT_DETACH);
        }
        mounted_ = false;
    }

private:
    bool mounted_ = false;
};

TEST_F(TmpfsAppTest, SaveOfATargetThatDoesNotFitLeavesNoFolderAndSaysWhy) {
    // 700 KiB of target leave about 300 KiB free: the copy cannot fit.
    const std::string content(700 * 1024, 's');
    start_with_target(content);
    put_version(app->versions_dir, OLDER, "small");

    app->_save_version();

    EXPECT_EQ(app->status_msg, "\u2717  Save failed: No space left on device");
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_EQ(listing(app->versions_dir), std::vector<std::string>{OLDER})
        << "the failed Save left something in the versions folder";
    EXPECT_EQ(listed_names(*app), std::vector<std::string>{OLDER}) << "the list was not read again";
    EXPECT_TRUE(read_file(target()) == content) << "the target changed";
}

TEST_F(TmpfsAppTest, LoadWithoutRoomForTheCopyLeavesTheTargetAsItWas) {
    // The version takes 600 KiB; its copy beside the target cannot fit.
    const std::string original = "print('the current content')\n";
    write_file(target(), original);
    put_version(tmp / "versions", OLDER, std::string(600 * 1024, 'v'));
    start();
    ASSERT_EQ(app->versions.size(), 1u);

    app->_load_version(0);

    EXPECT_EQ(app->status_msg, "\u2717  Load failed: No space left on device");
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_EQ(read_file(target()), original);
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"versions", "zephlorin.pyw"}))
        << "a temporary file was left beside the target";
}

// Root removes files whatever the permission bits say, so the Delete runs in
// a child process that has become the unprivileged user nobody. The child
// works on its own copy of the application object and writes back what the
// user would see: the status text, its colour and the listed versions.
struct DeleteOutcome {
    std::string status;
    Color color{};
    std::vector<std::string> listed;
};

DeleteOutcome delete_as_nobody(VersionChangerApp& app, int idx) {
    const std::string text = in_child(
        [&] {
            app._delete_version(idx);
            std::ostringstream report;
            report << app.status_msg << '\n'
                   << app.status_color.r << ' ' << app.status_color.g << ' ' << app.status_color.b << '\n';
            for (const VersionEntry& v : app.versions) report << v.name << '\n';
            return report.str();
        },
        30.0, true);
    if (text.rfind("<", 0) == 0) throw std::runtime_error("the unprivileged child: " + text);

    DeleteOutcome outcome;
    std::istringstream in(text);
    std::getline(in, outcome.status);
    in >> outcome.color.r >> outcome.color.g >> outcome.color.b;
    in.ignore(1);
    for (std::string line; std::getline(in, line);) outcome.listed.push_back(line);
    return outcome;
}

TEST_F(TmpfsAppTest, DeleteOfAFolderHoldingALockedSubfolderFailsAndTouchesNothingOutside) {
    const std::string original = "print('target')\n";
    write_file(target(), original);
    write_file(tmp / "sentinel.txt", "outside the versions folder");
    const std::string victim = tmp / ("versions/" + OLDER);
    put_version(tmp / "versions", OLDER, "version");
    ASSERT_EQ(::symlink((tmp / "sentinel.txt").c_str(), (victim + "/link-to-sentinel").c_str()), 0);
    make_dirs(victim + "/locked");
    write_file(victim + "/locked/inner", "cannot go");
    start();
    ASSERT_EQ(listed_names(*app), std::vector<std::string>{OLDER});
    put_version(app->versions_dir, NEWER, "saved elsewhere");
    // Everything belongs to nobody, so only the locked folder's bits stand
    // in the way; the sentinel and its folder could be harmed if a link were
    // followed.
    chown_tree(tmp.path());
    ASSERT_EQ(::chmod((victim + "/locked").c_str(), 0555), 0);

    DeleteOutcome outcome = delete_as_nobody(*app, 0);

    EXPECT_EQ(outcome.status, "\u2717  Delete failed: Permission denied");
    EXPECT_EQ(outcome.color, COL_RED);
    EXPECT_EQ(outcome.listed, (std::vector<std::string>{NEWER, OLDER})) << "the list was not read again";
    EXPECT_EQ(read_file(victim + "/locked/inner"), "cannot go");
    EXPECT_EQ(read_file(tmp / "sentinel.txt"), "outside the versions folder");
    EXPECT_EQ(read_file(target()), original);
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"sentinel.txt", "versions", "zephlorin.pyw"}));
}

}  // namespace
