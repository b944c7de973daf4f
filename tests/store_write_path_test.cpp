// Save, Load and Delete against what careful users and attackers do to a
// folder: two windows saving in the same minute, links planted where the
// next version goes, FIFOs and devices where files belong, hard links,
// other owners, extended attributes and ACLs, ordinary users meeting
// permission bits, sparse files, kills in the middle of a write, and trees
// deeper than the descriptor limit. Everything runs on real files; the
// unprivileged cases run in a child that has become user nobody.
#include "platform/files.h"
#include "store/version_folders.h"
#include "store/version_ops.h"
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr off_t MiB = 1024 * 1024;

std::tm fixed_minute() {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 9;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    return tm;
}

std::string name_of(int num) { return make_version_folder_name(num, fixed_minute()); }

void run_shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Every extended attribute of the file (ACLs included), name to value.
std::map<std::string, std::string> xattrs_of(const std::string& path) {
    std::map<std::string, std::string> all;
    char names[4096];
    ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n;) {
        const char* name = names + at;
        char value[4096];
        ssize_t len = ::lgetxattr(path.c_str(), name, value, sizeof value);
        all[name] = std::string(value, static_cast<std::size_t>(std::max<ssize_t>(len, 0)));
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
    }
    return all;
}

// The hidden working items of the tool in a folder.
std::vector<std::string> work_items(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : listing(dir))
        if (n.rfind(".version-changer-", 0) == 0) found.push_back(n);
    return found;
}

// A file of `size` bytes with 64 KiB of data at its start, its middle and
// its end, and holes everywhere else.
void write_sparse(const std::string& path, off_t size) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    const std::string chunk(64 * 1024, 'd');
    for (off_t at : {off_t{0}, size / 2, size - static_cast<off_t>(chunk.size())})
        ASSERT_EQ(::pwrite(fd.get(), chunk.data(), chunk.size(), at), static_cast<ssize_t>(chunk.size()));
}

// ---- Save: names that are taken -----------------------------------------------

TEST(SaveNewVersion, TakesTheNextFreeNumberAndNeverReplacesAVersion) {
    // Window A and window B both listed nothing and save in the same minute;
    // then a link is planted at the name the next Save will pick.
    TempDir tmp;
    make_dirs(tmp / "outside");
    const std::string versions = tmp / "versions";
    write_file(tmp / "t.pyw", "from A");
    SaveOutcome a = save_new_version(tmp / "t.pyw", versions, 0, fixed_minute());
    write_file(tmp / "t.pyw", "from B");
    SaveOutcome b = save_new_version(tmp / "t.pyw", versions, 0, fixed_minute());
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (versions + "/" + name_of(3)).c_str()), 0);
    write_file(tmp / "t.pyw", "from A again");
    SaveOutcome c = save_new_version(tmp / "t.pyw", versions, 2, fixed_minute());

    EXPECT_FALSE(a.ec);
    EXPECT_FALSE(b.ec);
    EXPECT_FALSE(c.ec);
    EXPECT_EQ(a.folder, name_of(1));
    EXPECT_EQ(b.folder, name_of(2));
    EXPECT_EQ(c.folder, name_of(4));
    EXPECT_EQ(read_file(versions + "/" + name_of(1) + "/zephlorin.pyw"), "from A");
    EXPECT_EQ(read_file(versions + "/" + name_of(2) + "/zephlorin.pyw"), "from B");
    EXPECT_EQ(read_file(versions + "/" + name_of(4) + "/zephlorin.pyw"), "from A again");
    EXPECT_TRUE(listing(tmp / "outside").empty()) << "a Save wrote through the planted link";
    EXPECT_TRUE(work_items(versions).empty());
}

TEST(SaveNewVersion, RunsOutOfNumbersAndOfNamesWithAReason) {
    TempDir tmp;
    write_file(tmp / "t.pyw", "x");
    SaveOutcome full = save_new_version(tmp / "t.pyw", tmp / "versions", MAX_VERSION_NUM, fixed_minute());
    EXPECT_EQ(full.ec, StoreError::no_number_left);
    EXPECT_EQ(error_text(full.ec), "no version number is left (v999 is the last).");
    EXPECT_FALSE(path_exists(tmp / "versions"));

    // A versions folder that can be written but not listed: the scan after a
    // taken name sees nothing, so Save climbs one number per attempt; v001
    // is never replaced, and with v001 and v003..v006 taken the second Save
    // gives up after SAVE_ATTEMPTS names.
    const std::string versions = tmp / "versions";
    for (int n : {1, 3, 4, 5, 6}) {
        make_dirs(versions + "/" + name_of(n));
        write_file(versions + "/" + name_of(n) + "/zephlorin.pyw", "kept " + std::to_string(n));
    }
    chown_tree(tmp.path());
    ASSERT_EQ(::chmod(versions.c_str(), 0333), 0);
    std::string outcome = as_nobody([&] {
        std::string said;
        for (int i = 0; i < 2; ++i) {
            SaveOutcome s = save_new_version(tmp / "t.pyw", versions, 0, fixed_minute());
            said += (s.ec ? error_text(s.ec) : s.folder) + "\n";
        }
        return said;
    });
    ASSERT_EQ(::chmod(versions.c_str(), 0755), 0);
    EXPECT_EQ(outcome, name_of(2) + "\nevery version name tried was taken by another save\n");
    for (int n : {1, 3, 4, 5, 6})
        EXPECT_EQ(read_file(versions + "/" + name_of(n) + "/zephlorin.pyw"), "kept " + std::to_string(n));
    EXPECT_TRUE(work_items(versions).empty());
}

// ---- Things that are not regular files ------------------------------------------

// A FIFO without a writer, a character device and a socket, each made in dir.
struct Special {
    const char* label;
    std::string path;
};
std::vector<Special> make_specials(const TempDir& tmp) {
    std::vector<Special> made;
    if (::mkfifo((tmp / "fifo").c_str(), 0666) == 0) made.push_back({"FIFO", tmp / "fifo"});
    if (::mknod((tmp / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        made.push_back({"character device", tmp / "null"});
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (tmp / "sock").c_str());
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) made.push_back({"socket", tmp / "sock"});
    ::close(sock);
    return made;
}

TEST(NotRegularFiles, AreRefusedWithoutBlockingAndLeftAlone) {
    // Each call runs in a child with a deadline: an open that blocked on a
    // FIFO would end the child, not the test run.
    TempDir tmp;
    write_file(tmp / "v.pyw", "version");
    for (const Special& s : make_specials(tmp)) {
        SCOPED_TRACE(s.label);
        const struct stat before = lstat_of(s.path);
        EXPECT_EQ(in_child([&] { return error_text(save_version_copy(s.path, tmp / "versions", name_of(1))); }, 10),
                  "Not a regular file")
            << "as the target of a Save";
        EXPECT_EQ(in_child([&] { return error_text(restore_version_copy(s.path, tmp / "t.pyw", tmp / "versions")); }, 10),
                  "Not a regular file")
            << "as the version file of a Load";
        EXPECT_EQ(in_child([&] { return error_text(restore_version_copy(tmp / "v.pyw", s.path, tmp / "versions")); }, 10),
                  "Not a regular file")
            << "as the target of a Load";
        const struct stat after = lstat_of(s.path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode) << "Load turned it into something else";
    }
    EXPECT_FALSE(path_exists(tmp / "versions"));
    EXPECT_FALSE(path_exists(tmp / "t.pyw"));
}

// ---- Holes and clones -----------------------------------------------------------

TEST(SparseFiles, SaveAndLoadKeepTheHoles) {
    // 2 GiB with 192 KiB of data: the copies are as sparse as the source.
    TempDir tmp;
    const off_t size = 2048 * MiB;
    write_sparse(tmp / "t.pyw", size);
    const struct stat src = lstat_of(tmp / "t.pyw");
    ASSERT_LT(src.st_blocks * 512, 8 * MiB) << "this file system does not keep holes";

    ASSERT_FALSE(save_version_copy(tmp / "t.pyw", tmp / "versions", name_of(1)));
    const std::string saved = tmp / ("versions/" + name_of(1) + "/zephlorin.pyw");
    write_file(tmp / "other.pyw", std::string(1 << 20, 'x'));  // an existing target with data
    ASSERT_FALSE(restore_version_copy(saved, tmp / "other.pyw", tmp / "versions"));
    ASSERT_FALSE(restore_version_copy(saved, tmp / "new.pyw", tmp / "versions"));

    for (const std::string& copy : {saved, tmp / "other.pyw", tmp / "new.pyw"}) {
        SCOPED_TRACE(copy);
        const struct stat st = lstat_of(copy);
        EXPECT_EQ(st.st_size, size);
        EXPECT_LE(st.st_blocks, src.st_blocks) << "the copy allocated its holes";
        UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        char at_middle = 0, in_hole = 1, at_end = 0;
        EXPECT_EQ(::pread(fd.get(), &at_middle, 1, size / 2), 1);
        EXPECT_EQ(::pread(fd.get(), &in_hole, 1, size / 4), 1);
        EXPECT_EQ(::pread(fd.get(), &at_end, 1, size - 1), 1);
        EXPECT_EQ(at_middle, 'd');
        EXPECT_EQ(in_hole, '\0');
        EXPECT_EQ(at_end, 'd');
    }
}

TEST(Clones, SaveOnAFileSystemThatSharesBlocksTakesNoRoom) {
    // A small XFS with reflink, loop-mounted: a 64 MiB Save must share the
    // target's blocks instead of copying them.
    TempDir tmp;
    const std::string image = tmp / "xfs.img", mnt = tmp / "mnt";
    make_dirs(mnt);
    write_file(image, "");
    ASSERT_EQ(::truncate(image.c_str(), 320 * MiB), 0);
    if (std::system(("mkfs.xfs -q -m reflink=1 " + image + " >/dev/null 2>&1").c_str()) != 0 ||
        std::system(("mount -o loop " + image + " " + mnt + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no XFS with reflink here (needs xfsprogs, root and loop devices)";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};

    write_file(mnt + "/t.pyw", std::string(64 * MiB, 'r'));
    ::sync();
    struct statvfs before, after;
    ASSERT_EQ(::statvfs(mnt.c_str(), &before), 0);
    ASSERT_FALSE(save_version_copy(mnt + "/t.pyw", mnt + "/versions", name_of(1)));
    ASSERT_FALSE(restore_version_copy(mnt + "/versions/" + name_of(1) + "/zephlorin.pyw", mnt + "/new.pyw",
                                      mnt + "/versions"));
    ASSERT_EQ(::statvfs(mnt.c_str(), &after), 0);
    const off_t used = static_cast<off_t>(before.f_bfree - after.f_bfree) * static_cast<off_t>(after.f_frsize);
    EXPECT_LT(used, 4 * MiB) << "two copies of 64 MiB took " << used / MiB << " MiB";
    EXPECT_EQ(read_file(mnt + "/new.pyw"), std::string(64 * MiB, 'r'));
}

// ---- Load keeps the target's identity ---------------------------------------------

TEST(LoadIdentity, TheTargetKeepsItsLinksOwnerAndAttributes) {
    struct Case {
        const char* label;
        std::function<void(const TempDir&, const std::string&)> prepare;
        bool same_inode;  // written in place rather than renamed over
    };
    const Case cases[] = {
        {"a second hard link sees the new content",
         [](const TempDir& tmp, const std::string& t) { ASSERT_EQ(::link(t.c_str(), (tmp / "other-name").c_str()), 0); },
         true},
        {"owner and group of another user",
         [](const TempDir&, const std::string& t) { ASSERT_EQ(::chown(t.c_str(), 1234, 5678), 0); }, false},
        {"an extended attribute and an ACL",
         [](const TempDir&, const std::string& t) {
             run_shell("setfattr -n user.note -v kept '" + t + "'");
             run_shell("setfacl -m u:65534:rw '" + t + "'");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const std::string target = tmp / "t.pyw";
        write_file(tmp / "v.pyw", "the version\n");
        write_file(target, "the current content, longer than the version\n");
        ASSERT_EQ(::chmod((tmp / "v.pyw").c_str(), 0664), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
        c.prepare(tmp, target);
        const struct stat before = lstat_of(target);
        const auto attrs = xattrs_of(target);

        ASSERT_FALSE(restore_version_copy(tmp / "v.pyw", target, tmp / "versions"));

        const struct stat after = lstat_of(target);
        EXPECT_EQ(read_file(target), "the version\n");
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(xattrs_of(target), attrs);
        if (c.same_inode) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(read_file(tmp / "other-name"), "the version\n");
        }
        EXPECT_TRUE(work_items(tmp.path()).empty());
        EXPECT_TRUE(work_items(tmp / "versions").empty());
    }
}

TEST(LoadIdentity, AnOrdinaryUserMeetsTheProtectionsOfAnInPlaceWrite) {
    // As nobody: a read-only target is refused; a writable target in a
    // folder nobody may write is loaded in place; a target of another owner
    // that nobody's group may write is loaded and keeps its owner.
    struct Case {
        const char* label;
        mode_t file_mode, folder_mode;
        bool owned_by_root;
        const char* said;
        bool loaded;
    };
    const Case cases[] = {
        {"read-only target", 0444, 0755, false, "Permission denied", false},
        {"writable target in a read-only folder", 0644, 0555, false, "", true},
        {"root's target that the group may write", 0664, 0755, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        make_dirs(tmp / "work");
        make_dirs(tmp / "versions");
        const std::string target = tmp / "work/t.pyw";
        write_file(target, "the current content\n");
        write_file(tmp / "v.pyw", "the version\n");
        chown_tree(tmp.path());
        if (c.owned_by_root) {
            ASSERT_EQ(::chown(target.c_str(), 0, NOGROUP_GID), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod((tmp / "work").c_str(), c.folder_mode), 0);
        const struct stat before = lstat_of(target);

        std::string said = as_nobody([&] {
            std::error_code ec = restore_version_copy(tmp / "v.pyw", target, tmp / "versions");
            return ec ? error_text(ec) : "";
        });

        EXPECT_EQ(said, c.said);
        EXPECT_EQ(read_file(target), c.loaded ? "the version\n" : "the current content\n");
        const struct stat after = lstat_of(target);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino, before.st_ino) << "an ordinary user's Load here must write in place";
        EXPECT_EQ(listing(tmp / "work"), std::vector<std::string>{"t.pyw"});
        EXPECT_TRUE(work_items(tmp / "versions").empty());
    }
}

// ---- Load in place: failure and kills -----------------------------------------------

TEST(LoadInPlace, AFailedWritePutsTheOldContentBack) {
    TempDir tmp;
    const std::string target = tmp / "t.pyw";
    write_file(target, "precious");
    ASSERT_EQ(::link(target.c_str(), (tmp / "other-name").c_str()), 0);
    write_file(tmp / "big.pyw", std::string(1 << 20, 'b'));
    std::error_code ec;
    {
        FileSizeLimit limit(64 * 1024);
        ec = restore_version_copy(tmp / "big.pyw", target, tmp / "versions");
    }
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_EQ(read_file(tmp / "other-name"), "precious");
    EXPECT_TRUE(work_items(tmp / "versions").empty());
}

// True when the file is `size` bytes of `fill`.
bool is_whole(const std::string& path, char fill, off_t size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size != size) return false;
    return read_file(path) == std::string(static_cast<std::size_t>(size), fill);
}

TEST(LoadInPlace, AKilledWriteIsUndoneByTheNextSweep) {
    // A hard-linked target is written in place. The Load runs in a child
    // that is killed once its undo copy is armed, in the middle of the
    // write; the sweep a later start makes then puts the old content back.
    // A second round replaces the half-written file before the sweep: then
    // there is nothing to undo and the new file is left alone.
    for (bool replaced_meanwhile : {false, true}) {
        SCOPED_TRACE(replaced_meanwhile ? "replaced before the sweep" : "left as the kill left it");
        TempDir tmp;
        const std::string target = tmp / "t.pyw";
        const off_t old_size = 48 * MiB, new_size = 64 * MiB;
        write_file(target, std::string(static_cast<std::size_t>(old_size), 'o'));
        ASSERT_EQ(::link(target.c_str(), (tmp / "other-name").c_str()), 0);
        write_file(tmp / "v.pyw", std::string(static_cast<std::size_t>(new_size), 'N'));
        make_dirs(tmp / "versions");

        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            restore_version_copy(tmp / "v.pyw", target, tmp / "versions");
            ::_exit(0);
        }
        // Kill as soon as an armed undo folder shows, or after the Load.
        bool armed = false;
        for (int spin = 0; spin < 2'000'000 && !armed; ++spin) {
            for (const std::string& w : work_items(tmp / "versions"))
                armed |= path_exists(tmp / ("versions/" + w + "/where"));
            int status;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(armed) << "the Load finished before its undo folder was seen";
        if (replaced_meanwhile) {
            write_file(tmp / "replacement", "someone else's file");
            ASSERT_EQ(::rename((tmp / "replacement").c_str(), target.c_str()), 0);
        }

        std::vector<std::string> put_back = sweep_interrupted_work(tmp / "versions", target);

        EXPECT_TRUE(work_items(tmp / "versions").empty());
        if (replaced_meanwhile) {
            EXPECT_TRUE(put_back.empty());
            EXPECT_EQ(read_file(target), "someone else's file");
        } else {
            const bool old_content = is_whole(target, 'o', old_size);
            EXPECT_TRUE(old_content || is_whole(target, 'N', new_size)) << "the target is a mixture";
            EXPECT_EQ(put_back.size(), old_content ? 1u : 0u);
            EXPECT_EQ(lstat_of(target).st_ino, lstat_of(tmp / "other-name").st_ino);
        }
    }
}

// ---- The sweep ---------------------------------------------------------------------

TEST(SweepInterruptedWork, TakesOnlyAbandonedWorkOfItsOwnPattern) {
    TempDir tmp;
    const std::string versions = tmp / "versions";
    make_dirs(tmp / "outside");
    write_file(tmp / "t.pyw", "target");
    make_dirs(versions + "/.version-changer-save-Abc123");  // abandoned: goes
    write_file(versions + "/.version-changer-save-Abc123/zephlorin.pyw", "half");
    make_dirs(versions + "/.version-changer-save-Busy12");  // another window's: stays
    UniqueFd busy(::open((versions + "/.version-changer-save-Busy12").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(busy.get(), LOCK_EX), 0);
    const std::vector<std::string> kept_in_versions = {
        ".version-changer-save-Busy12", ".version-changer-save-Link12", ".version-changer-save-long123",
        ".version-changer-save-short", "notes.txt", name_of(1)};
    make_dirs(versions + "/.version-changer-save-short");
    make_dirs(versions + "/.version-changer-save-long123");
    make_dirs(versions + "/" + name_of(1));
    write_file(versions + "/notes.txt", "mine");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (versions + "/.version-changer-save-Link12").c_str()), 0);
    write_file(tmp / "outside/inside", "not ours");
    write_file(tmp / ".version-changer-load-Xyz789", "half a Load");  // abandoned beside the target: goes
    write_file(tmp / ".version-changer-save-Xyz789", "wrong pattern for this folder");

    EXPECT_TRUE(sweep_interrupted_work(versions, tmp / "t.pyw").empty());

    EXPECT_EQ(listing(versions), kept_in_versions);
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{".version-changer-save-Xyz789", "outside", "t.pyw",
                                                              "versions"}));
    EXPECT_EQ(read_file(tmp / "outside/inside"), "not ours");
}

// ---- Flushes -----------------------------------------------------------------------

// Run only under the test below (it sets VC_TRACE_DIR): a Save and a Load in
// that folder, in a process that strace watches.
TEST(DISABLED_TracedWrites, SaveThenLoad) {
    const char* dir = std::getenv("VC_TRACE_DIR");
    if (!dir) GTEST_SKIP();
    const std::string d = dir;
    ASSERT_FALSE(save_version_copy(d + "/t.pyw", d + "/versions", name_of(1)));
    ASSERT_FALSE(restore_version_copy(d + "/versions/" + name_of(1) + "/zephlorin.pyw", d + "/t.pyw", d + "/versions"));
}

// The index of the first line at or after `from` that matches, or -1.
int find_line(const std::vector<std::string>& lines, int from, const std::string& pattern) {
    const std::regex re(pattern);
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (std::regex_search(lines[static_cast<std::size_t>(i)], re)) return i;
    return -1;
}

TEST(Durability, EachStepIsOnDiskBeforeTheNextDependsOnIt) {
    // strace records every flush, rename and link with the paths of the
    // descriptors involved. Save: the file, then its folder, then the
    // no-replace rename, then the versions folder. Load: the new file, then
    // the rename over the target, then the target's folder.
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir tmp;
    write_file(tmp / "t.pyw", "the target\n");
    make_dirs(tmp / "versions");
    // A sanitizer build's leak check cannot run under ptrace; the traced
    // child skips it.
    const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" VC_TRACE_DIR='" + tmp.path() + "' strace -f -y -qq -o '" + (tmp / "trace") +
                                "' -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter=DISABLED_TracedWrites.* >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> lines;
    std::istringstream trace(read_file(tmp / "trace"));
    for (std::string line; std::getline(trace, line);) lines.push_back(line);
    const std::string versions = tmp / "versions", build = versions + "/\\.version-changer-save-\\w{6}";

    const int file = find_line(lines, 0, "fsync\\(\\d+<" + build + "/zephlorin\\.pyw>\\)\\s*= 0");
    const int folder = find_line(lines, file, "fsync\\(\\d+<" + build + ">\\)\\s*= 0");
    const int publish = find_line(lines, folder, "renameat2\\(.*\"" + name_of(1) + "\", RENAME_NOREPLACE\\)\\s*= 0");
    const int listed = find_line(lines, publish, "fsync\\(\\d+<" + versions + ">\\)\\s*= 0");
    EXPECT_TRUE(file >= 0 && folder > file && publish > folder && listed > publish)
        << "Save: file " << file << ", folder " << folder << ", rename " << publish << ", versions " << listed
        << "\n" << read_file(tmp / "trace");

    const int new_file = find_line(lines, listed + 1, "fsync\\(\\d+<" + tmp.path() + "/");
    const int replace = find_line(lines, new_file, "renameat\\(.*\"t\\.pyw\"\\)\\s*= 0");
    const int dir = find_line(lines, replace, "fsync\\(\\d+<" + tmp.path() + ">\\)\\s*= 0");
    EXPECT_TRUE(new_file > listed && replace > new_file && dir > replace)
        << "Load: file " << new_file << ", rename " << replace << ", folder " << dir << "\n" << read_file(tmp / "trace");
}

// ---- Delete --------------------------------------------------------------------------

TEST(RemoveVersionFolder, RemovesATreeFarDeeperThanTheDescriptorLimit) {
    TempDir tmp;
    const std::string v = tmp / ("versions/" + name_of(1));
    make_dirs(v);
    {
        // 5,000 levels, each made relative to the one above (the full path
        // is far longer than PATH_MAX).
        UniqueFd level(::open(v.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(::mkdirat(level.get(), "d", 0755), 0);
            level = UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(level);
        }
        UniqueFd file(::openat(level.get(), "deepest", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::error_code ec = remove_version_folder(v);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(path_exists(v));
}

}  // namespace
