// Temporary folders and whole-file helpers for the test programs.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads errno when the message is built, so it must be called straight after the failing call,
// before anything else can change errno.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Gives the owner rwx on every folder below path (links are not followed),
// so remove_all can enter and empty each one.
void make_tree_removable(const std::string& path) {
    // lstat, not stat, so a link to a folder is left alone and never walked into.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    // Errors go to ec, so a folder that still cannot be opened just yields no entries instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(path, ec)) make_tree_removable(e.path().string());
}

}  // namespace

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the six X's in place with the chosen name.
    char tmpl[] = "/tmp/vc_test_XXXXXX";
    if (!::mkdtemp(tmpl)) fail("mkdtemp", tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    make_tree_removable(path_);
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; whatever still cannot be removed
    // stays behind.
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

// saved_ is taken before the chdir, so the destructor returns to where the caller was.
CurrentDir::CurrentDir(const std::string& dir) : saved_(fs::current_path().string()) {
    if (::chdir(dir.c_str()) != 0) fail("cannot enter", dir);
}

CurrentDir::~CurrentDir() { (void)::chdir(saved_.c_str()); }

std::string utf8_bytes(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // Number of continuation bytes. For U+00E9: more is 1, the lead is 0xC0|(0xE9>>6) = 0xC3,
        // and the tail is 0x80|(0xE9&0x3F) = 0xA9.
        const int more = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        constexpr unsigned LEAD[] = {0, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(LEAD[more] | (cp >> (6 * more)));
        for (int k = more - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F));
    }
    return out;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create", path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write sets badbit, so this one check covers both the write and the flush.
    if (!out.flush()) fail("cannot write", path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open", path);
    // The extra parentheses make this a variable, not a function declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end sets eofbit (and failbit) normally; only badbit means a read error.
    if (in.bad()) fail("cannot read", path);
    return data;
}

void make_dirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw std::runtime_error("cannot create folder " + path + ": " + ec.message());
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat lstat_of(const std::string& path) {
    struct stat st;
    // lstat describes a link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) fail("cannot lstat", path);
    return st;
}

void set_times(const std::string& path, struct timespec atime, struct timespec mtime) {
    const struct timespec times[2] = {atime, mtime};
    // Flags 0 means a link is followed and its target's times are set.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail("cannot set times of", path);
}

bool running_as_root() { return ::geteuid() == 0; }

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    // readdir gives no particular order; the sort below makes listings comparable.
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

bool become_nobody() {
    // setgroups and setresgid need root, so they must run before setresuid gives it up.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(NOGROUP_GID, NOGROUP_GID, NOGROUP_GID) == 0 &&
           ::setresuid(NOBODY_UID, NOBODY_UID, NOBODY_UID) == 0;
}

}  // namespace

std::string in_child(const std::function<std::string()>& fn, double timeout_s, bool as_nobody) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe", "");
    pid_t pid = ::fork();
    if (pid < 0) fail("fork", "");
    if (pid == 0) {
        ::close(out[0]);
        // _exit skips the parent's inherited atexit handlers and stdio buffers. Exit 3 means the
        // switch to nobody failed; exit 4 means a short write.
        if (as_nobody && !become_nobody()) ::_exit(3);
        const std::string text = fn();
        ssize_t n = ::write(out[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    ::close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    bool timed_out = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // With no time left, ready is 0 and the timeout path kills the child.
        int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means every write end is closed, i.e. the child has exited.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // The child is reaped even after SIGKILL, so no zombie remains.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return "<timed out>";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<failed: status " + std::to_string(status) + (WEXITSTATUS(status) == 3 ? ", could not become nobody>" : ">");
    return text;
}

std::string as_nobody(const std::function<std::string()>& fn, double timeout_s) {
    // A non-root caller runs fn in this process, so changes it makes in memory do reach the
    // caller.
    return running_as_root() ? in_child(fn, timeout_s, true) : fn();
}

void chown_tree(const std::string& root, unsigned uid, unsigned gid) {
    // The recursive iterator leaves out root itself, so root is changed here first.
    if (::lchown(root.c_str(), uid, gid) != 0) fail("lchown", root);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (::lchown(e.path().c_str(), uid, gid) != 0) fail("lchown", e.path().string());
    }
    if (ec) throw std::runtime_error("cannot walk " + root + ": " + ec.message());
}
