// Helpers shared by the test programs: a fresh temporary folder per test and
// whole-file reads and writes. Everything works on real files; a helper that
// cannot do its job throws, which GoogleTest reports as a failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <signal.h>
#include <sys/resource.h>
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

// The UTF-8 bytes of code points, written out here apart from the decoder
// under test.
std::string utf8_bytes(std::u32string_view text);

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

// The unprivileged user and group that tests act as, for whom permission
// bits and ownership count.
inline constexpr unsigned NOBODY_UID = 65534;
inline constexpr unsigned NOGROUP_GID = 65534;

// Runs fn in a forked child and returns the text it returned. With
// as_nobody the child first becomes user nobody, group nogroup, without
// supplementary groups (only root can do that). A child still running after
// timeout_s is killed: the answer is then "<timed out>", and "<failed: ...>"
// when the child could not run fn. Nothing fn changes in memory reaches the
// caller; files are the way to look at its effects.
std::string in_child(const std::function<std::string()>& fn, double timeout_s = 30.0,
                     bool as_nobody = false);

// in_child as user nobody when this process is root; an ordinary user runs
// fn directly, since permission bits already stop it.
std::string as_nobody(const std::function<std::string()>& fn, double timeout_s = 30.0);
// Gives the whole tree to uid/gid; links are changed themselves, never
// followed.
void chown_tree(const std::string& root, unsigned uid = NOBODY_UID, unsigned gid = NOGROUP_GID);

// While alive, a write that would grow a file past `bytes` fails with EFBIG
// instead of killing the process: a copy can be made to fail midway, even
// for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

