// Start-up resolution, the paths of an adopted target, and the file work of
// Save, Load and Delete, on real files in a fresh temporary folder per test.
#include "platform/files.h"
#include "store/version_folders.h"
#include "store/version_ops.h"
#include "test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Uses stat, not lstat, so a link to a folder counts as a folder, and a path that cannot be
// stat'ed (missing, dangling) gives false rather than an error.
bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Distinct times with nanoseconds, far from "now", for metadata checks.
constexpr timespec ATIME{1'500'000'000, 123'456'789};
constexpr timespec MTIME{1'400'000'000, 987'654'321};

// Uses lstat so the copy itself is checked, never what a link points to; masking with 07777 keeps
// the permission, setuid, setgid and sticky bits and drops the file-type bits, so 02750 must come
// back as 02750 and not just 0750.
void expect_same_times_and_mode(const std::string& copy, mode_t mode) {
    struct stat st = lstat_of(copy);
    EXPECT_EQ(st.st_mode & 07777, mode) << copy;
    EXPECT_EQ(st.st_atim.tv_sec, ATIME.tv_sec) << copy;
    EXPECT_EQ(st.st_atim.tv_nsec, ATIME.tv_nsec) << copy;
    EXPECT_EQ(st.st_mtim.tv_sec, MTIME.tv_sec) << copy;
    EXPECT_EQ(st.st_mtim.tv_nsec, MTIME.tv_nsec) << copy;
}

// ---- Start-up resolution ---------------------------------------------------

TEST(StartupPaths, TargetBesideTheExecutableThenAboveThenNowhere) {
    // Each row builds one layout in a fresh temp folder; when file_above is false a folder takes
    // that name above instead, so the third row shows that a folder of the right name is not taken
    // as the target.
    struct Case {
        const char* what;
        bool file_beside;       // app/zephlorin.pyw is a regular file
        bool file_above;        // zephlorin.pyw above is a regular file (else a folder)
        const char* base;       // expected base, relative to the temp folder
        bool versions_above;    // a versions folder is made above as well
    };
    const Case cases[] = {
        {"beside wins over above", true, true, "app", false},
        {"only above", false, true, "", true},
        {"nowhere (a folder of that name does not count)", false, false, "app", false},
    };
    // Traced: row one has both files and the base stays at app; row two has only the file above,
    // so the base moves up to the temp folder; row three has neither and falls back to app.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        make_dirs(tmp / "app");
        if (c.file_beside) write_file(tmp / "app/zephlorin.pyw", "here");
        if (c.file_above) write_file(tmp / "zephlorin.pyw", "above");
        else make_dirs(tmp / "zephlorin.pyw");
        std::error_code ec;
        StorePaths p = resolve_startup_paths(tmp / "app", ec);
        // An empty base selects tmp.path() itself rather than joining an empty part onto the temp
        // folder.
        const std::string base = *c.base ? tmp / c.base : tmp.path();
        EXPECT_FALSE(ec);
        EXPECT_EQ(p.script_dir, base);
        EXPECT_EQ(p.versions_dir, base + "/versions");
        EXPECT_EQ(p.main_pyw, base + "/zephlorin.pyw");
        // The versions folder beside the executable folder is made in every row, even when the
        // base moves up.
        EXPECT_TRUE(is_dir(tmp / "app/versions"));
        // A versions folder above exists only in the row whose base moved up, so resolution makes
        // it there too and makes nothing above otherwise.
        EXPECT_EQ(path_exists(tmp / "versions"), c.versions_above);
    }
}

TEST(StartupPaths, TargetReachedThroughALinkCounts) {
    TempDir tmp;
    make_dirs(tmp / "app");
    write_file(tmp / "real.pyw", "x");
    // The relative link resolves against its own folder, app, so "../real.pyw" reaches the file in
    // the temp folder and the beside check follows the link to a regular file.
    ASSERT_EQ(::symlink("../real.pyw", (tmp / "app/zephlorin.pyw").c_str()), 0);
    std::error_code ec;
    EXPECT_EQ(resolve_startup_paths(tmp / "app", ec).script_dir, tmp / "app");
}

TEST(StartupPaths, WorkingDirectoryAsBaseLooksUpThroughDotDot) {
    // "" stands for the working directory, whose parent is "..".
    TempDir tmp;
    make_dirs(tmp / "app");
    write_file(tmp / "zephlorin.pyw", "above");
    // With the working directory set to app and an empty base, the target above is reported as
    // ".." and its children, not as an absolute path.
    CurrentDir cwd(tmp / "app");
    std::error_code ec;
    StorePaths p = resolve_startup_paths("", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(p.script_dir, "..");
    EXPECT_EQ(p.versions_dir, "../versions");
    EXPECT_EQ(p.main_pyw, "../zephlorin.pyw");
    // Both versions folders are made: the one beside the working directory and the one at the
    // chosen base above.
    EXPECT_TRUE(is_dir(tmp / "app/versions"));
    EXPECT_TRUE(is_dir(tmp / "versions"));
}

TEST(StartupPaths, FolderFailureIsReportedWithThePathsFilledIn) {
    TempDir tmp;
    make_dirs(tmp / "app");
    // A regular file where the versions folder belongs makes folder creation fail with
    // file_exists; the checks below show the paths are still filled in so a caller can name what
    // failed.
    write_file(tmp / "app/versions", "a file where the folder should be");
    std::error_code ec;
    StorePaths p = resolve_startup_paths(tmp / "app", ec);
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(p.versions_dir, tmp / "app/versions");
    EXPECT_EQ(p.main_pyw, tmp / "app/zephlorin.pyw");
}

TEST(StartupPaths, MissingExecutableFolderIsCreatedWithItsVersions) {
    TempDir tmp;
    std::error_code ec;
    // Two missing levels: the executable folder and its parent are created along with versions,
    // and no error is reported.
    StorePaths p = resolve_startup_paths(tmp / "not/yet", ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(is_dir(p.versions_dir));
}

// ---- Adopting a target -----------------------------------------------------

TEST(PathsForTarget, BaseIsTheDirectoryPartAsGiven) {
    // The directory part is cut as text: a bare name gives an empty script_dir and a relative
    // "versions"; "/x.pyw" gives "/" and "/versions" with no doubled slash; "a//b.txt" drops the
    // whole run of slashes and gives "a". main_pyw is always the target exactly as given.
    struct Case {
        std::string target, script_dir, versions_dir;
    } cases[] = {
        {"zephlorin.pyw", "", "versions"},
        {"notes.txt", "", "versions"},
        {"a/b/notes.txt", "a/b", "a/b/versions"},
        {"./x.pyw", ".", "./versions"},
        {"../up/x.pyw", "../up", "../up/versions"},
        {"/x.pyw", "/", "/versions"},
        {"/home/me/work/x.pyw", "/home/me/work", "/home/me/work/versions"},
        {"a//b.txt", "a", "a/versions"},
    };
    for (const auto& c : cases) {
        StorePaths p = paths_for_target(c.target);
        EXPECT_EQ(p.script_dir, c.script_dir) << c.target;
        EXPECT_EQ(p.versions_dir, c.versions_dir) << c.target;
        EXPECT_EQ(p.main_pyw, c.target) << c.target;
    }
}

TEST(MakeVersionsDir, CreatesParentsAndAcceptsAnExistingFolder) {
    TempDir tmp;
    // A false error_code means success; a second call on the now existing folder also succeeds,
    // while a file at the path gives file_exists and a path below a file gives not_a_directory.
    EXPECT_FALSE(make_versions_dir(tmp / "a/b/versions"));
    EXPECT_TRUE(is_dir(tmp / "a/b/versions"));
    EXPECT_FALSE(make_versions_dir(tmp / "a/b/versions"));
    write_file(tmp / "file", "x");
    EXPECT_EQ(make_versions_dir(tmp / "file"), std::errc::file_exists);
    EXPECT_EQ(make_versions_dir(tmp / "file/versions"), std::errc::not_a_directory);
}

TEST(IsRegularFile, FollowsLinksAndRejectsEverythingElse) {
    TempDir tmp;
    write_file(tmp / "f", "x");
    make_dirs(tmp / "d");
    ASSERT_EQ(::symlink("f", (tmp / "to_f").c_str()), 0);
    ASSERT_EQ(::symlink("d", (tmp / "to_d").c_str()), 0);
    // A dangling link counts as not a regular file, just like a missing path; a link to a folder
    // is followed and also rejected.
    ASSERT_EQ(::symlink("gone", (tmp / "dangling").c_str()), 0);
    EXPECT_TRUE(is_regular_file(tmp / "f"));
    EXPECT_TRUE(is_regular_file(tmp / "to_f"));
    EXPECT_FALSE(is_regular_file(tmp / "d"));
    EXPECT_FALSE(is_regular_file(tmp / "to_d"));
    EXPECT_FALSE(is_regular_file(tmp / "dangling"));
    EXPECT_FALSE(is_regular_file(tmp / "missing"));
}

// ---- Save ------------------------------------------------------------------

const std::string FOLDER = "v001_2025-03-09_14-05";

TEST(SaveVersion, CopiesContentModeAndTimes) {
    TempDir tmp;
    // The modes include 0400, which the owner can only read, and 02750, which carries setgid, so
    // both special bits and restrictive modes must survive the copy; each mode gets its own target
    // and folder name.
    for (mode_t mode : {0644, 0600, 0755, 0400, 02750}) {
        SCOPED_TRACE(mode);
        // About 100000 bytes with the mode appended, so every copy differs and a mixed-up copy
        // would fail the content check.
        std::string content = "print('hi')\n" + std::string(100000, '\x01') + std::to_string(mode);
        std::string target = tmp / ("notes_" + std::to_string(mode) + ".txt");
        write_file(target, content);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        set_times(target, ATIME, MTIME);
        std::string folder = "v" + std::to_string(mode) + "_2025-03-09_14-05";

        EXPECT_FALSE(save_version_copy(target, tmp / "versions", folder));
        std::string copy = tmp / ("versions/" + folder + "/zephlorin.pyw");
        expect_same_times_and_mode(copy, mode);  // before reading, which moves atime
        EXPECT_EQ(read_file(copy), content);
        // The version folder holds exactly one entry, stored under the fixed main script name
        // whatever the target was called, here notes_<mode>.txt.
        EXPECT_EQ(listing(tmp / ("versions/" + folder)), std::vector<std::string>{"zephlorin.pyw"});
    }
}

TEST(SaveVersion, EmptyTargetGivesAnEmptyVersion) {
    TempDir tmp;
    write_file(tmp / "t.pyw", "");
    EXPECT_FALSE(save_version_copy(tmp / "t.pyw", tmp / "versions", FOLDER));
    EXPECT_EQ(read_file(tmp / ("versions/" + FOLDER + "/zephlorin.pyw")), "");
}

TEST(SaveVersion, NeverReplacesWhatStandsAtTheName) {
    // Whatever holds the name already (another window's version, a link
    // planted there, a plain file) stays as it was, nothing is written
    // through a link, and the half-built version is gone.
    struct Case {
        const char* label;
        std::function<void(const TempDir&, const std::string&)> plant;
    };
    const Case cases[] = {
        {"a version another window saved",
         [](const TempDir&, const std::string& at) {
             make_dirs(at);
             write_file(at + "/zephlorin.pyw", "the other window's bytes");
         }},
        {"a link to a folder outside",
         [](const TempDir& tmp, const std::string& at) {
             // A link to an existing outside folder: a save that followed it would put its copy
             // into outside.
             ASSERT_EQ(::symlink((tmp / "outside").c_str(), at.c_str()), 0);
         }},
        {"a dangling link into the outside folder",
         [](const TempDir& tmp, const std::string& at) {
             // A dangling link whose end lies in outside: a save that created through it would
             // make outside/new.
             ASSERT_EQ(::symlink((tmp / "outside/new").c_str(), at.c_str()), 0);
         }},
        {"a plain file", [](const TempDir&, const std::string& at) { write_file(at, "a file"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        make_dirs(tmp / "versions");
        make_dirs(tmp / "outside");
        write_file(tmp / "t.pyw", "mine");
        const std::string at = tmp / ("versions/" + FOLDER);
        c.plant(tmp, at);
        // lstat records the planted entry itself, links included, so an unchanged inode and mode
        // prove it was neither replaced nor followed.
        const struct stat before = lstat_of(at);

        EXPECT_EQ(save_version_copy(tmp / "t.pyw", tmp / "versions", FOLDER), std::errc::file_exists);

        const struct stat after = lstat_of(at);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISDIR(after.st_mode)) {
            EXPECT_EQ(read_file(at + "/zephlorin.pyw"), "the other window's bytes");
        } else if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(read_file(at), "a file");
        }
        // An empty outside folder shows that neither link case wrote anything through the link.
        EXPECT_TRUE(listing(tmp / "outside").empty());
        // Only the planted entry remains, so no temporary or half-built version folder is left
        // beside it.
        EXPECT_EQ(listing(tmp / "versions"), std::vector<std::string>{FOLDER});
    }
}

TEST(SaveVersion, FailureBeforeCopyingLeavesNoFolderBehind) {
    struct Case {
        const char* label;
        std::string target;
        std::error_code expected;
    };
    TempDir tmp;
    make_dirs(tmp / "a_folder");
    // A FIFO is not a regular file; the expected error for it is the project's own
    // FileError::not_regular, not an errno value.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
    Case cases[] = {
        {"missing target", tmp / "missing.pyw", std::make_error_code(std::errc::no_such_file_or_directory)},
        {"target is a folder", tmp / "a_folder", std::make_error_code(std::errc::is_a_directory)},
        {"target is a FIFO", tmp / "fifo", FileError::not_regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Neither deep nor deep/versions exists beforehand, so any folder Save creates before the
        // target fails must be removed again.
        EXPECT_EQ(save_version_copy(c.target, tmp / "deep/versions", FOLDER), c.expected);
        EXPECT_FALSE(path_exists(tmp / "deep"));  // every folder Save made is gone
    }
}

TEST(SaveVersion, FailureKeepsFoldersItDidNotMake) {
    TempDir tmp;
    make_dirs(tmp / "versions");
    write_file(tmp / "versions/keep.txt", "x");
    // EXPECT_TRUE only checks that some error is returned; the existing versions folder and
    // keep.txt must stay untouched.
    EXPECT_TRUE(save_version_copy(tmp / "missing.pyw", tmp / "versions", FOLDER));
    EXPECT_EQ(listing(tmp / "versions"), std::vector<std::string>{"keep.txt"});
}

TEST(SaveVersion, FailureMidwayRemovesThePartialCopy) {
    TempDir tmp;
    // A 1 MiB target under a 64 KiB file-size limit makes the copy fail partway with
    // file_too_large.
    write_file(tmp / "big.pyw", std::string(1 << 20, 'b'));
    std::error_code ec;
    {
        // The limit lasts only for this inner block, so the later checks and the temp folder
        // cleanup are not capped.
        FileSizeLimit limit(64 * 1024);
        ec = save_version_copy(tmp / "big.pyw", tmp / "versions", FOLDER);
    }
    EXPECT_EQ(ec, std::errc::file_too_large);
    // Even the versions folder that Save created is gone after the partial copy fails.
    EXPECT_FALSE(path_exists(tmp / "versions"));
}

TEST(SaveVersion, VersionsFolderThatIsAFileIsAnError) {
    TempDir tmp;
    write_file(tmp / "t.pyw", "x");
    write_file(tmp / "versions", "not a folder");
    EXPECT_EQ(save_version_copy(tmp / "t.pyw", tmp / "versions", FOLDER), std::errc::not_a_directory);
    // The file standing in the folder's place keeps its content; Save writes nothing into it.
    EXPECT_EQ(read_file(tmp / "versions"), "not a folder");
}

TEST(SaveVersion, ReadOnlyVersionsFolderIsAnError) {
    TempDir tmp;
    write_file(tmp / "t.pyw", "x");
    make_dirs(tmp / "versions");
    // Permission bits do not stop root, so the save runs through as_nobody after chown_tree; the
    // 0555 folder is then what blocks the write, and error_text turns the code into its message
    // for comparison.
    chown_tree(tmp.path());
    ASSERT_EQ(::chmod((tmp / "versions").c_str(), 0555), 0);
    EXPECT_EQ(as_nobody([&] { return error_text(save_version_copy(tmp / "t.pyw", tmp / "versions", FOLDER)); }),
              "Permission denied");
    EXPECT_TRUE(listing(tmp / "versions").empty());
}

// ---- Load ------------------------------------------------------------------

TEST(RestoreVersion, ReplacesContentModeAndTimes) {
    TempDir tmp;
    write_file(tmp / "v.pyw", "version text\n");
    ASSERT_EQ(::chmod((tmp / "v.pyw").c_str(), 0640), 0);
    set_times(tmp / "v.pyw", ATIME, MTIME);
    write_file(tmp / "target.pyw", "a longer current text that must vanish entirely\n");
    ASSERT_EQ(::chmod((tmp / "target.pyw").c_str(), 0755), 0);

    // The third argument is the versions folder; the version's mode 0640 replaces the target's
    // 0755, and the target's longer old text must leave no tail behind.
    EXPECT_FALSE(restore_version_copy(tmp / "v.pyw", tmp / "target.pyw", tmp / "versions"));
    expect_same_times_and_mode(tmp / "target.pyw", 0640);  // before reading, which moves atime
    EXPECT_EQ(read_file(tmp / "target.pyw"), "version text\n");
    // Only the two files remain, so Load leaves no temporary file and does not create the versions
    // folder.
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"target.pyw", "v.pyw"}));
}

TEST(RestoreVersion, MissingTargetIsCreated) {
    TempDir tmp;
    write_file(tmp / "v.pyw", "v");
    EXPECT_FALSE(restore_version_copy(tmp / "v.pyw", tmp / "new.pyw", tmp / "versions"));
    EXPECT_EQ(read_file(tmp / "new.pyw"), "v");
}

TEST(RestoreVersion, RootMayLoadOverAReadOnlyTarget) {
    // Only root may write over a 0444 file; the test is skipped otherwise.
    if (!running_as_root()) GTEST_SKIP() << "only root may write a 0444 file";
    TempDir tmp;
    write_file(tmp / "v.pyw", "v");
    write_file(tmp / "t.pyw", "old");
    ASSERT_EQ(::chmod((tmp / "t.pyw").c_str(), 0444), 0);
    EXPECT_FALSE(restore_version_copy(tmp / "v.pyw", tmp / "t.pyw", tmp / "versions"));
    EXPECT_EQ(read_file(tmp / "t.pyw"), "v");
}

TEST(RestoreVersion, LinkedTargetStaysALink) {
    // t.pyw -> ../mid/link -> ../real/t.pyw: both links survive, the file at
    // the end of the chain gets the content, and no temporary file is left.
    TempDir tmp;
    make_dirs(tmp / "work");
    make_dirs(tmp / "mid");
    make_dirs(tmp / "real");
    write_file(tmp / "real/t.pyw", "old");
    ASSERT_EQ(::symlink("../real/t.pyw", (tmp / "mid/link").c_str()), 0);
    // The chain is absolute then relative: work/t.pyw points at mid/link, which points at
    // ../real/t.pyw, and the content must reach the file at the end.
    ASSERT_EQ(::symlink((tmp / "mid/link").c_str(), (tmp / "work/t.pyw").c_str()), 0);
    write_file(tmp / "v.pyw", "restored");

    EXPECT_FALSE(restore_version_copy(tmp / "v.pyw", tmp / "work/t.pyw", tmp / "versions"));
    EXPECT_TRUE(S_ISLNK(lstat_of(tmp / "work/t.pyw").st_mode));
    EXPECT_TRUE(S_ISLNK(lstat_of(tmp / "mid/link").st_mode));
    EXPECT_EQ(read_file(tmp / "real/t.pyw"), "restored");
    // No temporary file stays beside the real file or beside the first link.
    EXPECT_EQ(listing(tmp / "real"), std::vector<std::string>{"t.pyw"});
    EXPECT_EQ(listing(tmp / "work"), std::vector<std::string>{"t.pyw"});
}

TEST(RestoreVersion, DanglingLinkGetsItsFileCreated) {
    TempDir tmp;
    make_dirs(tmp / "real");
    // The relative link dangles into real; Load must create real/t.pyw at the link's destination
    // rather than replace the link with a file.
    ASSERT_EQ(::symlink("real/t.pyw", (tmp / "t.pyw").c_str()), 0);
    write_file(tmp / "v.pyw", "restored");
    EXPECT_FALSE(restore_version_copy(tmp / "v.pyw", tmp / "t.pyw", tmp / "versions"));
    EXPECT_TRUE(S_ISLNK(lstat_of(tmp / "t.pyw").st_mode));
    EXPECT_EQ(read_file(tmp / "real/t.pyw"), "restored");
}

TEST(RestoreVersion, TargetInTheWorkingDirectoryByBareName) {
    TempDir tmp;
    write_file(tmp / "v.pyw", "restored");
    {
        CurrentDir cwd(tmp.path());
        // Every path is a bare name, so the directory part is empty and all the file work happens
        // in the working directory.
        EXPECT_FALSE(restore_version_copy("v.pyw", "bare.pyw", "versions"));
    }
    EXPECT_EQ(read_file(tmp / "bare.pyw"), "restored");
}

TEST(RestoreVersion, FailureLeavesTheTargetAndNoTemporaryFile) {
    struct Case {
        const char* label;
        std::string version;
        std::errc expected;
    };
    TempDir tmp;
    make_dirs(tmp / "work");
    make_dirs(tmp / "a_folder");
    write_file(tmp / "big.pyw", std::string(1 << 20, 'b'));
    // The third case passes the 64 KiB limit set below, so its write fails after part of the data
    // is out.
    Case cases[] = {
        {"missing version file", tmp / "missing.pyw", std::errc::no_such_file_or_directory},
        {"version file is a folder", tmp / "a_folder", std::errc::is_a_directory},
        {"write fails midway", tmp / "big.pyw", std::errc::file_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewritten each round so every case starts from the same precious content.
        write_file(tmp / "work/t.pyw", "precious");
        std::error_code ec;
        {
            FileSizeLimit limit(64 * 1024);
            ec = restore_version_copy(c.version, tmp / "work/t.pyw", tmp / "versions");
        }
        EXPECT_EQ(ec, c.expected);
        EXPECT_EQ(read_file(tmp / "work/t.pyw"), "precious");
        // Only t.pyw remains in work, so the temporary file made for the failed load was removed.
        EXPECT_EQ(listing(tmp / "work"), std::vector<std::string>{"t.pyw"});
    }
}

TEST(RestoreVersion, TargetThatIsAFolderIsAnErrorAndStays) {
    TempDir tmp;
    write_file(tmp / "v.pyw", "v");
    make_dirs(tmp / "t.pyw");
    write_file(tmp / "t.pyw/inside", "kept");
    // A folder at the target name gives is_a_directory, and the folder and its content stay.
    EXPECT_EQ(restore_version_copy(tmp / "v.pyw", tmp / "t.pyw", tmp / "versions"), std::errc::is_a_directory);
    EXPECT_EQ(read_file(tmp / "t.pyw/inside"), "kept");
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"t.pyw", "v.pyw"}));
}

// ---- Delete ----------------------------------------------------------------

TEST(RemoveVersionFolder, RemovesTheWholeTree) {
    TempDir tmp;
    std::string v = tmp / ("versions/" + FOLDER);
    make_dirs(v + "/sub/deeper");
    write_file(v + "/zephlorin.pyw", "x");
    write_file(v + "/notes.txt", "x");
    write_file(v + "/sub/deeper/file", "x");
    // A 0400 file is still removed: unlinking depends on the containing folder's write permission,
    // not the file's own.
    ASSERT_EQ(::chmod((v + "/zephlorin.pyw").c_str(), 0400), 0);
    EXPECT_FALSE(remove_version_folder(v));
    EXPECT_FALSE(path_exists(v));
    // Only the version folder goes; its parent versions folder stays.
    EXPECT_TRUE(is_dir(tmp / "versions"));
}

TEST(RemoveVersionFolder, LinksInsideAreRemovedAsLinks) {
    TempDir tmp;
    std::string v = tmp / ("versions/" + FOLDER);
    make_dirs(v);
    make_dirs(tmp / "outside/dir");
    write_file(tmp / "outside/file", "survives");
    write_file(tmp / "outside/dir/inner", "survives too");
    ASSERT_EQ(::symlink((tmp / "outside/file").c_str(), (v + "/zephlorin.pyw").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "outside/dir").c_str(), (v + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (v + "/dangling").c_str()), 0);

    // Each link inside is unlinked itself; nothing at its end is followed or deleted.
    EXPECT_FALSE(remove_version_folder(v));
    EXPECT_FALSE(path_exists(v));
    EXPECT_EQ(read_file(tmp / "outside/file"), "survives");
    EXPECT_EQ(read_file(tmp / "outside/dir/inner"), "survives too");
}

TEST(RemoveVersionFolder, RefusesWhatIsNotAFolder) {
    TempDir tmp;
    make_dirs(tmp / "versions");
    make_dirs(tmp / "real_folder");
    write_file(tmp / "real_folder/zephlorin.pyw", "kept");
    write_file(tmp / "versions/v002_2025-01-01_00-00", "plain file");
    // A link named like a version that points at a real folder holding a script.
    ASSERT_EQ(::symlink((tmp / "real_folder").c_str(), (tmp / "versions/v003_2025-01-01_00-00").c_str()), 0);
    struct Case {
        const char* label;
        std::string path;
        std::errc expected;
    } cases[] = {
        {"plain file", tmp / "versions/v002_2025-01-01_00-00", std::errc::not_a_directory},
        {"link to a folder", tmp / "versions/v003_2025-01-01_00-00", std::errc::not_a_directory},
        {"link with a trailing slash", tmp / "versions/v003_2025-01-01_00-00/", std::errc::not_a_directory},
        {"missing folder", tmp / "versions/v004_2025-01-01_00-00", std::errc::no_such_file_or_directory},
    };
    // The trailing-slash row would make path lookup follow the link, yet it is refused all the
    // same, and the folder it reaches keeps its file.
    for (const auto& c : cases) {
        EXPECT_EQ(remove_version_folder(c.path), c.expected) << c.label;
    }
    EXPECT_EQ(read_file(tmp / "versions/v002_2025-01-01_00-00"), "plain file");
    EXPECT_TRUE(S_ISLNK(lstat_of(tmp / "versions/v003_2025-01-01_00-00").st_mode));
    EXPECT_EQ(read_file(tmp / "real_folder/zephlorin.pyw"), "kept");
}

TEST(RemoveVersionFolder, UnremovableContentIsReportedAndTheRestGoes) {
    TempDir tmp;
    std::string v = tmp / ("versions/" + FOLDER);
    make_dirs(v + "/locked");
    write_file(v + "/locked/inner", "x");
    write_file(v + "/zephlorin.pyw", "x");
    chown_tree(tmp.path());
    // A 0555 folder blocks removing its inner file when not run as root; removal still goes on
    // with the other entries and reports the permission error.
    ASSERT_EQ(::chmod((v + "/locked").c_str(), 0555), 0);
    EXPECT_EQ(as_nobody([&] { return error_text(remove_version_folder(v)); }), "Permission denied");
    EXPECT_FALSE(path_exists(v + "/zephlorin.pyw"));
    EXPECT_TRUE(path_exists(v + "/locked/inner"));
}

// ---- Platform helpers --------------------------------------------------------

TEST(CopyWholeFile, GivesANewFileTheContentModeAndTimes) {
    TempDir tmp;
    write_file(tmp / "src", "fresh");
    ASSERT_EQ(::chmod((tmp / "src").c_str(), 0751), 0);
    set_times(tmp / "src", ATIME, MTIME);
    std::error_code ec;
    // open_regular_file returns the descriptor together with its stat, and copy_whole_file takes
    // that stat to give the copy its mode and times.
    const OpenedFile in = open_regular_file(tmp / "src", ec);
    ASSERT_FALSE(ec);
    UniqueFd dir = open_dir(tmp.path(), ec);
    UniqueFd out = create_new_file(dir.get(), "copy", ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(copy_whole_file(in.fd.get(), in.st, out.get()));
    expect_same_times_and_mode(tmp / "copy", 0751);  // before reading, which moves atime
    EXPECT_EQ(read_file(tmp / "copy"), "fresh");
    // Creating the same name again fails with file_exists; create_new_file never opens or
    // truncates an existing file.
    create_new_file(dir.get(), "copy", ec);
    EXPECT_EQ(ec, std::errc::file_exists) << "a new file never lands on an existing one";
}

TEST(CopyWholeFile, ReadsFilesThatReportNoSize) {
    // /proc files claim size 0; the copy must still read their content.
    TempDir tmp;
    std::error_code ec;
    const OpenedFile in = open_regular_file("/proc/self/status", ec);
    ASSERT_FALSE(ec);
    UniqueFd dir = open_dir(tmp.path(), ec);
    UniqueFd out = create_new_file(dir.get(), "status", ec);
    EXPECT_FALSE(copy_whole_file(in.fd.get(), in.st, out.get()));
    // Finding "Name:" shows the copy read until end of file rather than stopping at the reported
    // size of 0.
    EXPECT_NE(read_file(tmp / "status").find("Name:"), std::string::npos);
}

}  // namespace
