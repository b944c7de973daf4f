// The path module: every split, join and relation of path text in the tool
// goes through these, so one table pins them all.
#include "base/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Repeated slashes count as one, a trailing slash gives an empty name, and "/" stays its own
// folder.
TEST(Paths, SplitAndJoinAsGiven) {
    struct Case {
        std::string path, dir, name;
    } cases[] = {
        {"a/b/c.pyw", "a/b", "c.pyw"}, {"/c.pyw", "/", "c.pyw"},       {"c.pyw", "", "c.pyw"},
        {"a//b.txt", "a", "b.txt"},    {"a/b/", "a/b", ""},            {"./x.pyw", ".", "x.pyw"},
        {"../up/x.pyw", "../up", "x.pyw"}, {"/", "/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dir_part(c.path), c.dir) << c.path;
        EXPECT_EQ(base_name(c.path), c.name) << c.path;
    }
    // The folder above a base directory, as the start-up looks one level up.
    const std::pair<std::string, std::string> parents[] = {
        {"a/b", "a"}, {"a/b/", "a"}, {"/a", "/"}, {"/", "/"}, {"", ".."}, {".", "./.."}, {"..", "../.."},
    };
    // An empty or dot-ended base gets ".." appended rather than resolved: "" gives "..", and "."
    // gives "./..".
    for (const auto& [base, parent] : parents) EXPECT_EQ(parent_dir(base), parent) << base;
    EXPECT_EQ(join_path("", "versions"), "versions");
    // Joining adds a slash only when the folder does not already end in one, and an empty folder
    // adds none.
    EXPECT_EQ(join_path("a", "versions"), "a/versions");
    EXPECT_EQ(join_path("a/", "versions"), "a/versions");
    EXPECT_EQ(join_path("/", "versions"), "/versions");
    EXPECT_EQ(strip_trailing_slashes("a///"), "a");
}

TEST(Paths, RelativeAndAbsoluteForms) {
    TempDir tmp;
    make_dirs(tmp / "base/versions");
    // The working directory is base, so the relative paths and the empty base resolve there.
    CurrentDir cwd(tmp / "base");
    struct Case {
        std::string path, base, relative;
    } cases[] = {
        {"versions/v001", "", "versions/v001"},
        {tmp / "base/versions/v001", tmp / "base", "versions/v001"},
        {tmp / "base/versions/v001", tmp / "base/", "versions/v001"},
        {"./versions/../versions/v001", ".", "versions/v001"},
        {tmp / "other/versions/v001", tmp / "base", "../other/versions/v001"},
    };
    // "." and ".." parts are resolved before comparing, and a path outside the base climbs out
    // with "..".
    for (const Case& c : cases) EXPECT_EQ(relative_path(c.path, c.base), c.relative) << c.path << " from " << c.base;
    EXPECT_EQ(absolute_path("x/../y"), tmp / "base/x/../y") << "a '..' after a link must stay";
    EXPECT_EQ(absolute_path("/abs"), "/abs");
}

}  // namespace
