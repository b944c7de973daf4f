// The folder the program starts from: the folder of the path it was started
// by, links left as they are, with the resolved executable as the fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "store/version_ops.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The folder of this test program as /proc/self/exe names it.
std::string own_folder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

TEST(ExecutableDir, IsTheFolderOfTheStartPathWithLinksKept) {
    TempDir tmp;
    const std::string base = fs::canonical(tmp.path()).string();
    make_dirs(base + "/install/bin");
    make_dirs(base + "/project/tools");
    write_file(base + "/install/bin/tool", "an installed program\n");
    fs::create_symlink(base + "/install/bin/tool", base + "/project/tool");
    fs::create_symlink("../../install/bin/tool", base + "/project/tools/tool");

    struct Case {
        const char* name;
        std::string cwd;          // working directory while asking
        std::string start_path;   // argv[0]
        std::string want;         // "" for the fallback: this program's own folder
    };
    const Case cases[] = {
        {"absolute path of a link", base, base + "/project/tool", base + "/project"},
        {"link one level below the project", base, base + "/project/tools/tool", base + "/project/tools"},
        {"relative ./ path", base + "/project", "./tool", base + "/project"},
        {"relative path into a folder", base + "/project", "tools/tool", base + "/project/tools"},
        {"relative path through ..", base + "/install", "../project/tool", base + "/project"},
        {"the installed file itself", base, base + "/install/bin/tool", base + "/install/bin"},
        {"no folder part (found on PATH)", base + "/project", "tool", ""},
        {"a path that names nothing", base, base + "/project/missing", ""},
        {"a path that names a folder", base, base + "/project", ""},
    };
    for (const Case& c : cases) {
        CurrentDir in(c.cwd);
        EXPECT_EQ(executable_dir(c.start_path.c_str()), c.want.empty() ? own_folder() : c.want)
            << c.name;
    }
}

TEST(ExecutableDir, FallsBackToTheResolvedExecutable) {
    std::string dir = executable_dir(nullptr);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_TRUE(is_regular_file(dir + "/store_tests"));
}

}  // namespace
