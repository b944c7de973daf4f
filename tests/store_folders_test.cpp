// Version folder names and the scan of a versions folder, run against real
// folders and files in a fresh temporary folder per test.
#include "store/version_folders.h"
#include "store/version_pattern.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// ---- Name pattern ----------------------------------------------------------

struct NameCase {
    const char* label;
    std::string name;
    bool accepted;
    // num and dt are read only when accepted is true; rejected cases carry 0 and an empty string
    // that are never compared.
    int num;
    const char* dt;
};
// gtest calls this to print a parameter, so failure output shows the label rather than raw bytes
// of the name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class VersionNamePattern : public ::testing::TestWithParam<NameCase> {};

TEST_P(VersionNamePattern, AcceptsOnlyTheExactShape) {
    const auto& c = GetParam();
    // The parser and the regex are both checked against the same expectation, so they must agree
    // on every name.
    auto parsed = parse_version_folder(c.name);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    EXPECT_EQ(std::regex_match(c.name, VERSION_RE()), c.accepted);
    // A rejected name leaves parsed empty, and dereferencing it below would be invalid, so the
    // test stops here.
    if (!c.accepted) return;
    EXPECT_EQ(parsed->first, c.num);
    EXPECT_EQ(parsed->second, c.dt);
}

// Each case's label becomes the test name through the lambda, so labels must be unique and use
// only letters, digits and underscores. The no_real_date case shows that only the shape of the
// digits is checked, not whether they form a real date. The nul_inside case passes an explicit
// length of 21 so the NUL byte stays inside the string; building it from the bare literal would
// stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Names, VersionNamePattern,
    ::testing::Values(
        NameCase{"plain", "v007_2025-03-09_14-05", true, 7, "2025-03-09_14-05"},
        NameCase{"zero", "v000_2024-01-01_00-00", true, 0, "2024-01-01_00-00"},
        NameCase{"highest", "v999_2024-01-01_00-00", true, 999, "2024-01-01_00-00"},
        NameCase{"no_real_date", "v042_2025-13-45_99-99", true, 42, "2025-13-45_99-99"},
        NameCase{"capital_v", "V007_2025-03-09_14-05", false, 0, ""},
        NameCase{"two_digits", "v07_2025-03-09_14-05", false, 0, ""},
        NameCase{"four_digits", "v0007_2025-03-09_14-05", false, 0, ""},
        NameCase{"suffix", "v007_2025-03-09_14-05_old", false, 0, ""},
        NameCase{"trailing_space", "v007_2025-03-09_14-05 ", false, 0, ""},
        NameCase{"trailing_newline", "v007_2025-03-09_14-05\n", false, 0, ""},
        NameCase{"prefix", "xv007_2025-03-09_14-05", false, 0, ""},
        NameCase{"same_length_prefix", "xv07_2025-03-09_14-05", false, 0, ""},
        NameCase{"letter_in_number", "v0a7_2025-03-09_14-05", false, 0, ""},
        NameCase{"hyphen_for_underscore", "v007-2025-03-09_14-05", false, 0, ""},
        NameCase{"underscores_in_date", "v007_2025_03_09_14_05", false, 0, ""},
        NameCase{"colon_in_time", "v007_2025-03-09_14:05", false, 0, ""},
        NameCase{"latin1_superscript_two", "v00\xB2_2025-03-09_14-05", false, 0, ""},
        NameCase{"arabic_indic_digit", "v00\xD9\xA1_2025-03-09_14-05", false, 0, ""},
        NameCase{"fullwidth_digit", "v00\xEF\xBC\x91_2025-03-09_14-05", false, 0, ""},
        NameCase{"nul_inside", std::string("v007_2025-03-09_14-0\0", 21), false, 0, ""},
        NameCase{"empty", "", false, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Folder names ----------------------------------------------------------

std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    // Fields are set by hand and never normalised, so they reach the formatter exactly as given;
    // for example 2025-03-09 becomes tm_year 125, tm_mon 2, tm_mday 9. Every other field stays
    // zero.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The cases show the number zero-filled to three digits but printed in full when wider (1000 gives
// v1000), the year padded to four digits (987 gives 0987), and the seconds dropped (14:05:59 gives
// 14-05).
TEST(MakeVersionFolderName, ZeroFillsAndDropsSeconds) {
    struct Case {
        int num;
        std::tm dt;
        const char* expected;
    } cases[] = {
        {7, local_time(2025, 3, 9, 14, 5, 59), "v007_2025-03-09_14-05"},
        {42, local_time(2025, 1, 17, 8, 3, 0), "v042_2025-01-17_08-03"},
        {999, local_time(2024, 12, 31, 23, 59, 59), "v999_2024-12-31_23-59"},
        {1, local_time(987, 1, 1, 0, 0, 0), "v001_0987-01-01_00-00"},
        {1000, local_time(2025, 6, 1, 12, 0, 0), "v1000_2025-06-01_12-00"},
        {12345, local_time(2025, 6, 1, 12, 0, 0), "v12345_2025-06-01_12-00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_version_folder_name(c.num, c.dt), c.expected);
    }
}

// The 30 seconds are dropped by the formatter, so the parsed date string ends at the minute,
// 07-09.
TEST(MakeVersionFolderName, RoundTripsThroughThePattern) {
    auto name = make_version_folder_name(58, local_time(2031, 10, 2, 7, 9, 30));
    auto parsed = parse_version_folder(name);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, 58);
    EXPECT_EQ(parsed->second, "2031-10-02_07-09");
}

// ---- Scan ------------------------------------------------------------------

void make_version(const TempDir& tmp, const std::string& name, std::string_view content) {
    // Every version made here keeps its file at versions/<name>/zephlorin.pyw, the layout that
    // scan_versions looks for.
    make_dirs(tmp / ("versions/" + name));
    write_file(tmp / ("versions/" + name + "/zephlorin.pyw"), content);
}

// Order is kept, so comparing the result also checks the sort order of the scan.
std::vector<std::string> names_of(const std::vector<VersionEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

// The dates are chosen so that date order would give 3, 10, 9. The expected 10, 9, 3 can therefore
// only come from sorting by number, highest first.
TEST(ScanVersions, OrdersByNumberNotDate) {
    TempDir tmp;
    make_version(tmp, "v003_2024-11-30_23-59", "c");
    make_version(tmp, "v010_2024-12-01_00-00", "a");
    make_version(tmp, "v009_2025-06-15_12-30", "b");
    std::error_code ec;
    auto entries = scan_versions(tmp / "versions", ec);
    EXPECT_FALSE(ec);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].num, 10);
    EXPECT_EQ(entries[1].num, 9);
    EXPECT_EQ(entries[2].num, 3);
}

// Numbers descend, while names that share a number come in ascending name order. Here the three
// v005 entries run from 09-59 to 2025. v000 is the lowest number, so it comes last.
TEST(ScanVersions, EqualNumbersInNameOrderAndZeroLast) {
    TempDir tmp;
    make_version(tmp, "v000_2020-01-01_00-00", "");
    make_version(tmp, "v005_2025-02-01_10-00", "");
    make_version(tmp, "v005_2024-02-01_10-00", "");
    make_version(tmp, "v005_2024-02-01_09-59", "");
    make_version(tmp, "v001_2030-01-01_00-00", "");
    auto entries = scan_versions(tmp / "versions");
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"v005_2024-02-01_09-59", "v005_2024-02-01_10-00",
                                        "v005_2025-02-01_10-00", "v001_2030-01-01_00-00",
                                        "v000_2020-01-01_00-00"}));
    EXPECT_EQ(entries.back().num, 0);
}

// size is the byte count of the version file; "hello" gives 5.
TEST(ScanVersions, FillsEveryFieldOfTheRecord) {
    TempDir tmp;
    make_version(tmp, "v042_2025-01-17_08-03", "hello");
    auto entries = scan_versions(tmp / "versions");
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e.name, "v042_2025-01-17_08-03");
    EXPECT_EQ(e.num, 42);
    EXPECT_EQ(e.dt_str, "2025-01-17_08-03");
    EXPECT_EQ(e.path, tmp / "versions/v042_2025-01-17_08-03");
    EXPECT_EQ(e.pyw_path, tmp / "versions/v042_2025-01-17_08-03/zephlorin.pyw");
    EXPECT_EQ(e.size, 5u);
}

// Names that fail the pattern are skipped: V006, the _old suffix and notes.txt. Any entry with a
// matching name is kept, whether it is a plain file or a folder with no file, and it gets size 0
// unless its zephlorin.pyw is a regular file.
TEST(ScanVersions, SkipsForeignNamesAndSizesOnlyRegularVersionFiles) {
    TempDir tmp;
    make_version(tmp, "v001_2025-01-01_00-00", std::string(1234, 'a'));
    make_dirs(tmp / "versions/v002_2025-01-01_00-00");                // no version file
    make_dirs(tmp / "versions/v003_2025-01-01_00-00/zephlorin.pyw");  // a folder of that name
    write_file(tmp / "versions/v004_2025-01-01_00-00", "plain file with a matching name");
    make_dirs(tmp / "versions/v005_2025-01-01_00-00");
    write_file(tmp / "elsewhere.pyw", "linked!");
    // The version file is a link to a regular file outside the folder. It counts, and its size is
    // the target's, since "linked!" is 7 bytes.
    ASSERT_EQ(::symlink((tmp / "elsewhere.pyw").c_str(),
                        (tmp / "versions/v005_2025-01-01_00-00/zephlorin.pyw").c_str()),
              0);
    make_version(tmp, "V006_2025-01-01_00-00", "x");
    make_version(tmp, "v007_2025-01-01_00-00_old", "x");
    write_file(tmp / "versions/notes.txt", "x");

    auto entries = scan_versions(tmp / "versions");
    std::vector<std::pair<int, std::uint64_t>> got;
    for (const auto& e : entries) got.emplace_back(e.num, e.size);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::uint64_t>>{{5, 7}, {4, 0}, {3, 0}, {2, 0}, {1, 1234}}));
}

TEST(ScanVersions, NoFolderMeansNoVersionsAndNoError) {
    TempDir tmp;
    write_file(tmp / "a_file", "x");
    make_dirs(tmp / "empty");
    // The cases cover a missing path, a plain file, a path below a file, and an empty folder. Each
    // must give an empty list with ec left clear.
    for (const std::string& path : {tmp / "missing", tmp / "a_file", tmp / "a_file/below", tmp / "empty"}) {
        std::error_code ec;
        EXPECT_TRUE(scan_versions(path, ec).empty()) << path;
        EXPECT_FALSE(ec) << path << ": " << ec.message();
    }
}

TEST(ScanVersions, FollowsALinkedVersionsFolder) {
    TempDir tmp;
    make_version(tmp, "v001_2025-01-01_00-00", "abc");
    // The relative target "versions" resolves against the link's own folder. The expected pyw_path
    // keeps the link path rather than the resolved one.
    ASSERT_EQ(::symlink("versions", (tmp / "link").c_str()), 0);
    auto entries = scan_versions(tmp / "link");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].pyw_path, tmp / "link/v001_2025-01-01_00-00/zephlorin.pyw");
    EXPECT_EQ(entries[0].size, 3u);
}

TEST(ScanVersions, UnlistableFolderReportsTheReason) {
    TempDir tmp;
    make_version(tmp, "v001_2025-01-01_00-00", "abc");
    make_dirs(tmp / "closed/versions");
    chown_tree(tmp.path());
    // Mode 0 on versions stops it being listed. Mode 0 on closed stops closed/versions from even
    // being examined.
    ASSERT_EQ(::chmod((tmp / "versions").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tmp / "closed").c_str(), 0), 0);
    // Not listable, and not even reachable to tell whether it is a folder.
    for (const std::string& path : {tmp / "versions", tmp / "closed/versions"}) {
        // The count and the message are packed into one string, which as_nobody hands back for a
        // single comparison. Both paths must fail with the permission error, unlike the missing
        // folder, which gives no error.
        std::string said = as_nobody([&] {
            std::error_code ec;
            std::vector<VersionEntry> entries = scan_versions(path, ec);
            return std::to_string(entries.size()) + " " + ec.message();
        });
        EXPECT_EQ(said, "0 Permission denied") << path;
    }
}

TEST(ScanVersions, ARescanIntoAFullerOrEmptierListGivesTheFreshScan) {
    TempDir tmp;
    make_version(tmp, "v001_2025-01-01_00-00", "a");
    make_version(tmp, "v002_2025-01-02_00-00", "bb");
    std::error_code ec;
    // The stale long name in record 0 checks that old contents are overwritten, and the extra
    // records check that the list shrinks to the scan size.
    std::vector<VersionEntry> list(5);  // more records than versions, all empty
    list[0].name = std::string(300, 'x');
    scan_versions(tmp / "versions", list, ec);
    ASSERT_FALSE(ec);
    const auto fresh = scan_versions(tmp / "versions");
    ASSERT_EQ(list.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(list[i].name, fresh[i].name);
        EXPECT_EQ(list[i].num, fresh[i].num);
        EXPECT_EQ(list[i].dt_str, fresh[i].dt_str);
        EXPECT_EQ(list[i].path, fresh[i].path);
        EXPECT_EQ(list[i].pyw_path, fresh[i].pyw_path);
        EXPECT_EQ(list[i].size, fresh[i].size);
    }
    make_version(tmp, "v003_2025-01-03_00-00", "ccc");
    scan_versions(tmp / "versions", list, ec);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "v003_2025-01-03_00-00");
    // Scanning a missing folder into the list must clear it, and must still report no error.
    scan_versions(tmp / "gone", list, ec);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(ec);
}

// Restores the soft limit on open descriptors when the test ends.
class DescriptorLimit {
public:
    // Only the soft limit is changed later. The saved hard limit lets the destructor raise it back
    // without privilege when the object leaves scope.
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // After this, opening anything fails with EMFILE.
    void exhaust() {
        // dup returns the lowest free descriptor number, so all lower numbers are in use. Setting
        // the soft limit to that number means no new descriptor fits. For example, with 0 to 4
        // open, dup gives 5, the limit becomes 5, and the next open fails.
        int lowest_free = ::dup(0);
        ::close(lowest_free);
        // Copying saved_ keeps the hard limit unchanged; only rlim_cur is lowered.
        rlimit lim = saved_;
        lim.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }

private:
    rlimit saved_{};
};

TEST(ScanVersions, FolderThatCannotBeOpenedReportsTheReason) {
    // Works for root too: the listing fails because no descriptor is left.
    TempDir tmp;
    make_version(tmp, "v001_2025-01-01_00-00", "abc");
    std::error_code ec;
    std::vector<VersionEntry> entries;
    {
        DescriptorLimit limit;
        limit.exhaust();
        entries = scan_versions(tmp / "versions", ec);
    }
    EXPECT_TRUE(entries.empty());
    // The error_code is compared with the portable condition, so the check does not depend on the
    // platform's own error number.
    EXPECT_EQ(ec, std::errc::too_many_files_open);
}

}  // namespace
