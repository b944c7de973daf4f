// Descriptors, errors, path pieces, opening a file to read, flushes and
// folders: the small mechanisms the rest of platform/ and the store build
// on. Every call that names something inside a folder goes through that
// folder's descriptor with O_NOFOLLOW, so a link planted at a name is never
// written through.
#include "platform/file_internals.h"

#include "base/error_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

const std::error_category& file_error_category() {
    static const TableCategory category("file", {
        "Not a regular file",                                                // not_regular
        "The file was replaced while in use",                                // changed
        "The write failed and the old content is kept for the next start",  // undo_kept
    });
    return category;
}

std::error_code make_error_code(FileError e) { return {static_cast<int>(e), file_error_category()}; }

std::error_code last_error() { return {errno, std::generic_category()}; }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        (void)close();
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::error_code UniqueFd::close() {
    if (fd_ < 0) return {};
    // Linux frees the descriptor even when close fails: never retry it.
    int rc = ::close(release());
    return rc == 0 || errno == EINTR ? std::error_code{} : last_error();
}

// ---- Paths -----------------------------------------------------------------

std::error_code resolve_links(const std::string& path, std::string& out) {
    out = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(out.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : last_error();
        if (!S_ISLNK(st.st_mode)) return {};
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(out.c_str(), buf.data(), buf.size());
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::no_such_file_or_directory);
        std::string link(buf.data(), static_cast<std::size_t>(n));
        out = link.front() == '/' ? link : join_path(dir_part(out), link);
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

// ---- Reading ---------------------------------------------------------------

std::error_code require_regular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    return FileError::not_regular;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

OpenedFile open_regular_file(const std::string& path, std::error_code& ec) {
    // The path is looked at first so that a device is never opened at all
    // (opening some has effects); the descriptor is checked again because
    // the path may name something else by the time it is opened.
    OpenedFile opened;
    if (::stat(path.c_str(), &opened.st) != 0) {
        ec = last_error();
        return {};
    }
    if ((ec = require_regular(opened.st))) return {};
    opened.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.fd || ::fstat(opened.fd.get(), &opened.st) != 0) {
        ec = last_error();
        return {};
    }
    if ((ec = require_regular(opened.st))) return {};
    return opened;
}

namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && nanoseconds(mtime) == nanoseconds(o.mtime) &&
           nanoseconds(ctime) == nanoseconds(o.ctime);
}

FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

off_t next_data(int fd, off_t offset, off_t size) {
    const off_t data = ::lseek(fd, offset, SEEK_DATA);
    if (data >= 0) return data;
    return errno == ENXIO ? size : offset;
}

std::size_t read_at(int fd, char* buf, std::size_t len, off_t offset, std::error_code& ec) {
    for (;;) {
        const ssize_t got = ::pread(fd, buf, len, offset);
        if (got >= 0) {
            ec.clear();
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            ec = last_error();
            return 0;
        }
    }
}

std::error_code flush(int fd) {
    if (::fsync(fd) == 0) return {};
    // Some file systems cannot flush a folder; their entries are as safe as
    // they will ever be. Neither can a folder we may not read (open_dir's
    // O_PATH descriptor): its entries go to disk with the next journal commit.
    if (errno == EINVAL) return {};
    if (errno == EBADF && (::fcntl(fd, F_GETFL) & O_PATH)) return {};
    return last_error();
}

// ---- Folders ---------------------------------------------------------------

UniqueFd open_dir(const std::string& path, std::error_code& ec) {
    const char* p = path.empty() ? "." : path.c_str();
    UniqueFd fd(::open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that may be written but not read still takes the *at() calls.
    if (!fd && errno == EACCES) fd = UniqueFd(::open(p, O_PATH | O_DIRECTORY | O_CLOEXEC));
    ec = fd ? std::error_code{} : last_error();
    return fd;
}

namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; a folder already there counts as success.
std::error_code make_one_dir(const std::string& dir, std::vector<std::string>& made) {
    if (::mkdir(dir.c_str(), 0777) == 0) {
        made.push_back(dir);
        return {};
    }
    std::error_code ec = last_error();
    if (ec == std::errc::file_exists && is_directory(dir)) return {};
    return ec;
}

std::error_code create_dirs_into(const std::string& dir, std::vector<std::string>& made) {
    if (dir.empty() || is_directory(dir)) return {};
    std::error_code ec = make_one_dir(dir, made);
    if (ec != std::errc::no_such_file_or_directory) return ec;
    std::string parent = dir_part(strip_trailing_slashes(dir));
    if (parent.empty()) return ec;
    if (auto parent_ec = create_dirs_into(parent, made)) return parent_ec;
    return make_one_dir(dir, made);
}

std::error_code flush_dir(const std::string& path) {
    std::error_code ec;
    UniqueFd fd = open_dir(path, ec);
    return ec ? ec : flush(fd.get());
}

}  // namespace

std::error_code create_dirs(const std::string& path, std::vector<std::string>* made) {
    std::vector<std::string> mine;
    std::error_code ec = create_dirs_into(path, mine);
    // A new folder is only on disk once the folder holding it is flushed.
    for (const std::string& dir : mine) {
        if (ec) break;
        ec = flush_dir(dir_part(strip_trailing_slashes(dir)));
    }
    if (made) made->insert(made->end(), mine.begin(), mine.end());
    return ec;
}

void remove_empty_dirs(const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

bool names_nothing(const std::error_code& ec) {
    // Compared by category and value rather than through the category's
    // virtual calls, which the sanitizers cannot check once every
    // descriptor is taken (the scan's test does that on purpose).
    return &ec.category() == &std::generic_category() && (ec.value() == ENOENT || ec.value() == ENOTDIR);
}

UniqueFd open_dir_to_list(const std::string& path, std::error_code& ec) {
    UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ec = fd ? std::error_code{} : last_error();
    return fd;
}

std::error_code for_each_name(int dir_fd, const std::function<void(std::string_view name)>& fn) {
    // A descriptor of its own, read from its start: the caller's keeps its
    // position, and a folder listed twice is listed whole twice.
    UniqueFd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    alignas(dirent64) char buf[32 * 1024];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return {};
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            at += d->d_reclen;
            const std::string_view name = d->d_name;
            if (name != "." && name != "..") fn(name);
        }
    }
}

std::vector<std::string> list_names(int dir_fd, std::error_code& ec) {
    std::vector<std::string> names;
    ec = for_each_name(dir_fd, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

std::optional<std::uint64_t> regular_file_size_at(int dir_fd, const char* rel) {
    struct stat st;
    if (::fstatat(dir_fd, rel, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}
