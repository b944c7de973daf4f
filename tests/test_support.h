// Helpers shared by the test programs: a fresh temporary folder per test and
// whole-file reads and writes. Everything works on real files; a helper that
// cannot do its job throws, which GoogleTest reports as a failure.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// A new folder under /tmp, removed with everything in it when the object
// goes. Removal first gives back the owner's permission bits on every
// folder, so a test that made something read-only cannot leave it behind.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative path.
    std::string operator/(std::string_view rel) const;

private:
    std::string path_;
};

// Makes `dir` the working directory until the object goes, for tests of
// relative paths; the tool itself never changes its working directory.
class CurrentDir {
public:
    explicit CurrentDir(const std::string& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    std::string saved_;
};

// Creates or replaces the file with exactly these bytes.
void write_file(const std::string& path, std::string_view bytes);
// The whole content of the file.
std::string read_file(const std::string& path);
// Every name in the folder, sorted; shows stray temporary files. Empty
// when the folder cannot be read.
std::vector<std::string> listing(const std::string& dir);
// mkdir -p.
void make_dirs(const std::string& path);
// True when something (a link included, dangling or not) has this name.
bool path_exists(const std::string& path);
// lstat of the path; throws when there is nothing there.
struct stat lstat_of(const std::string& path);
// Sets the access and modification times, to the nanosecond.
void set_times(const std::string& path, struct timespec atime, struct timespec mtime);
// True when the process runs as root, for whom permission bits stop nothing.
bool running_as_root();
