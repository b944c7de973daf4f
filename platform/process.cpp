// The start folder from argv[0] or /proc/self/exe, and a short-lived
// redirection of the standard error stream.
#include "platform/process.h"

#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string resolved_executable_dir() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "";
        if (static_cast<std::size_t>(n) < buf.size())
            return dir_part(std::string(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);  // the link may have been cut short
    }
}

// The start path's folder as an absolute path; "" when the start path has
// no folder part or does not lead to a file (a caller may pass any argv[0]).
std::string start_path_dir(const char* start_path) {
    if (!start_path) return "";
    std::string path = start_path;
    std::string folder = dir_part(path);
    struct stat st{};
    if (folder.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) return "";
    std::string dir = absolute.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/a/b/." becomes "/a/b/").
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

std::string executable_dir(const char* start_path) {
    std::string dir = start_path_dir(start_path);
    return dir.empty() ? resolved_executable_dir() : dir;
}

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
}

QuietStderr::~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}
