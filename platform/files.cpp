// Descriptors, reading, copying, flushing, folders and working names. Every
// call that names something inside a folder goes through that folder's
// descriptor with O_NOFOLLOW, so a link planted at a name is never written
// through. The copy tries a clone first (FICLONE), then copies only the data
// regions (SEEK_DATA/SEEK_HOLE) with copy_file_range, falling back to a
// read/write loop where the kernel offers neither.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

namespace {

class FileErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int ev) const override {
        switch (static_cast<FileError>(ev)) {
        case FileError::not_regular: return "Not a regular file";
        case FileError::changed: return "The file was replaced while in use";
        case FileError::undo_kept:
            return "The write failed and the old content is kept for the next start";
        }
        return "Unknown file error";
    }
};

}  // namespace

const std::error_category& file_error_category() {
    static const FileErrorCategory category;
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

namespace {

std::string strip_trailing_slashes(const std::string& path) {
    auto last = path.find_last_not_of('/');
    if (last == std::string::npos) return path.empty() ? path : "/";
    return path.substr(0, last + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string dir_part(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return strip_trailing_slashes(path.substr(0, slash + 1));
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
        out = link.front() == '/' ? link : join(dir_part(out), link);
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

UniqueFd open_regular_file(const std::string& path, struct stat& st, std::error_code& ec) {
    // The path is looked at first so that a device is never opened at all
    // (opening some has effects); the descriptor is checked again because
    // the path may name something else by the time it is opened.
    if (::stat(path.c_str(), &st) != 0) {
        ec = last_error();
        return {};
    }
    if ((ec = require_regular(st))) return {};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        ec = last_error();
        return {};
    }
    if ((ec = require_regular(st))) return {};
    ec.clear();
    return fd;
}

// ---- Copying ---------------------------------------------------------------

namespace {

// Errors that mean "this way of copying is not offered here", after which
// the next way is tried from the same offsets.
bool way_not_offered(int err) {
    return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP ||
           err == EBADF || err == EPERM || err == ETXTBSY || err == ENOTTY;
}

bool write_all(int out, const char* p, std::size_t len, off_t off) {
    while (len > 0) {
        ssize_t w = ::pwrite(out, p, len, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        len -= static_cast<std::size_t>(w);
        off += w;
    }
    return true;
}

// pread/pwrite from `off` until `end` (or the end of the file when `to_eof`).
std::error_code copy_by_reading(int in, int out, off_t off, off_t end, bool to_eof) {
    constexpr std::size_t BUF = std::size_t{1} << 20;
    std::unique_ptr<char[]> buf(new char[BUF]);
    while (to_eof || off < end) {
        std::size_t want = to_eof ? BUF : static_cast<std::size_t>(std::min<off_t>(end - off, BUF));
        ssize_t n = ::pread(in, buf.get(), want, off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) break;  // the file shrank meanwhile: copy what there is
        if (!write_all(out, buf.get(), static_cast<std::size_t>(n), off)) return last_error();
        off += n;
    }
    return {};
}

// Copies [off, end) at the same offsets, letting the kernel move the bytes.
std::error_code copy_range(int in, int out, off_t off, off_t end) {
    off_t in_off = off, out_off = off;
    while (in_off < end) {
        auto len = static_cast<std::size_t>(std::min<off_t>(end - in_off, off_t{1} << 30));
        ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, len, 0);
        if (n > 0) continue;
        if (n == 0) break;  // the file shrank meanwhile
        if (errno == EINTR) continue;
        if (!way_not_offered(errno)) return last_error();
        return copy_by_reading(in, out, in_off, end, false);
    }
    return {};
}

// The data regions of `in` below `size`, copied one by one; holes between
// them are never written.
std::error_code copy_data_regions(int in, int out, off_t size) {
    for (off_t off = 0; off < size;) {
        off_t data = ::lseek(in, off, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole up to the end
            if (!way_not_offered(errno)) return last_error();
            return copy_range(in, out, off, size);  // no hole information
        }
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return last_error();
        hole = std::min(hole, size);
        if (auto ec = copy_range(in, out, data, hole)) return ec;
        off = hole;
    }
    return {};
}

}  // namespace

std::error_code copy_data(int in, const struct stat& in_st, int out) {
    if (in_st.st_size == 0) return copy_by_reading(in, out, 0, 0, true);
    // A clone shares the blocks: instant, and holes stay holes.
    if (::ioctl(out, FICLONE, in) == 0) return {};
    if (!way_not_offered(errno)) return last_error();
    if (auto ec = copy_data_regions(in, out, in_st.st_size)) return ec;
    // A trailing hole is made by the size alone.
    if (::ftruncate(out, in_st.st_size) != 0) return last_error();
    return {};
}

std::error_code copy_mode_and_times(int out, const struct stat& st) {
    if (::fchmod(out, st.st_mode & 07777) != 0) return last_error();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) return last_error();
    return {};
}

namespace {

// The names of fd's extended attributes.
std::error_code xattr_names(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? std::error_code{} : last_error();
        std::string buf(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::flistxattr(fd, buf.data(), buf.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return last_error();
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::string name = buf.c_str() + at;
            at += name.size() + 1;
            names.push_back(std::move(name));
        }
        return {};
    }
}

std::error_code xattr_value(int fd, const std::string& name, std::string& value) {
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return last_error();
        value.assign(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return last_error();
        value.resize(static_cast<std::size_t>(got));
        return {};
    }
}

}  // namespace

std::error_code copy_owner_and_xattrs(int from, const struct stat& from_st, int to) {
    struct stat to_st;
    if (::fstat(to, &to_st) != 0) return last_error();
    if ((to_st.st_uid != from_st.st_uid || to_st.st_gid != from_st.st_gid) &&
        ::fchown(to, from_st.st_uid, from_st.st_gid) != 0)
        return last_error();
    std::vector<std::string> wanted, present;
    if (auto ec = xattr_names(from, wanted)) return ec;
    std::string value;
    for (const std::string& name : wanted) {
        if (auto ec = xattr_value(from, name, value)) return ec;
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return last_error();
    }
    // A folder's default ACL gives a new file an ACL of its own: drop what
    // the original did not have.
    if (auto ec = xattr_names(to, present)) return ec;
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    for (const std::string& name : present) {
        if (!keep.count(name) && ::fremovexattr(to, name.c_str()) != 0) return last_error();
    }
    return {};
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

UniqueFd create_new_file(int dir_fd, const std::string& name, std::error_code& ec) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    ec = fd ? std::error_code{} : last_error();
    return fd;
}

std::error_code copy_whole_file(int in, const struct stat& in_st, int out) {
    if (auto ec = copy_data(in, in_st, out)) return ec;
    if (auto ec = copy_mode_and_times(out, in_st)) return ec;
    return flush(out);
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

std::vector<std::string> list_names(int dir_fd, std::error_code& ec) {
    ec.clear();
    std::vector<std::string> names;
    // A fresh descriptor of its own: readdir moves the one it reads.
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        ec = last_error();
        if (fd >= 0) ::close(fd);
        return names;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    if (errno != 0) ec = last_error();
    ::closedir(d);
    return names;
}

// ---- Working names ---------------------------------------------------------

namespace {

constexpr int RANDOM_CHARS = 6;
constexpr int NAME_ATTEMPTS = 100;

std::string random_suffix() {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[RANDOM_CHARS];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy source: the clock and a counter still make names
        // unlikely to clash, and a clash only costs another attempt.
        static unsigned counter = 0;
        unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u ^ ++counter ^
                             static_cast<unsigned long>(::time(nullptr));
        for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 5);
    }
    std::string s;
    for (unsigned char b : bytes) s += ALPHABET[b % (sizeof ALPHABET - 1)];
    return s;
}

bool is_work_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + RANDOM_CHARS || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Takes the lock of a freshly made item and checks that its name still
// leads to it: another process's sweep may have taken it in between.
bool lock_as_owner(int dir_fd, const std::string& name, int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat mine, named;
    return ::fstat(fd, &mine) == 0 && ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(mine, named);
}

// Makes and locks prefix + random characters with `create`, which returns
// a descriptor or -1 with errno set.
WorkItem make_work_item(int dir_fd, const std::string& prefix, std::error_code& ec,
                        const std::function<int(const std::string&)>& create) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = prefix + random_suffix();
        UniqueFd fd(create(name));
        if (!fd) {
            if (errno == EEXIST) continue;
            ec = last_error();
            return {};
        }
        if (lock_as_owner(dir_fd, name, fd.get())) {
            ec.clear();
            return {std::move(fd), name};
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
    return {};
}

}  // namespace

WorkItem make_work_dir(int dir_fd, const std::string& prefix, mode_t mode, std::error_code& ec) {
    return make_work_item(dir_fd, prefix, ec, [&](const std::string& name) {
        if (::mkdirat(dir_fd, name.c_str(), mode) != 0) return -1;
        return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
}

namespace {

WorkItem make_work_file(int dir_fd, const std::string& prefix, std::error_code& ec) {
    return make_work_item(dir_fd, prefix, ec, [&](const std::string& name) {
        return ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
}

// Links the unnamed file open as fd into dir_fd as `name`.
int link_unnamed(int fd, int dir_fd, const std::string& name) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc_path, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    // No /proc: the direct form, which needs CAP_DAC_READ_SEARCH.
    return ::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH);
}

}  // namespace

WorkItem make_temp_file(int dir_fd, const std::string& prefix, std::error_code& ec) {
    // Unnamed until it is complete: a kill during the copy leaves nothing.
    UniqueFd fd(::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
        ::flock(fd.get(), LOCK_EX | LOCK_NB);  // it is ours alone; held once named
        ec.clear();
        return {std::move(fd), ""};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        ec = last_error();
        return {};
    }
    return make_work_file(dir_fd, prefix, ec);
}

std::error_code give_name(int dir_fd, WorkItem& item, const std::string& prefix,
                          const std::string& final_name, bool replace) {
    if (item.name.empty()) {
        // Without replacing, the link itself is the no-replace publish.
        if (!replace) return link_unnamed(item.fd.get(), dir_fd, final_name) == 0 ? std::error_code{} : last_error();
        for (int attempt = 0; item.name.empty(); ++attempt) {
            std::string name = prefix + random_suffix();
            if (link_unnamed(item.fd.get(), dir_fd, name) == 0) item.name = name;
            else if (errno != EEXIST || attempt == NAME_ATTEMPTS) return last_error();
        }
    }
    std::error_code ec;
    if (replace) {
        if (::renameat(dir_fd, item.name.c_str(), dir_fd, final_name.c_str()) != 0) ec = last_error();
    } else {
        ec = rename_noreplace(dir_fd, item.name, final_name);
    }
    if (ec) ::unlinkat(dir_fd, item.name.c_str(), 0);
    item.name.clear();
    return ec;
}

std::error_code rename_noreplace(int dir_fd, const std::string& from, const std::string& to) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return last_error();
    // A file system without the flag: claim the name first. A folder is
    // claimed by an exclusive mkdir and then renamed over that empty one; a
    // file by an exclusive link.
    struct stat st;
    if (::fstatat(dir_fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(dir_fd, to.c_str(), 0700) != 0) return last_error();
        if (::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0) return {};
        std::error_code ec = last_error();
        ::unlinkat(dir_fd, to.c_str(), AT_REMOVEDIR);
        return ec;
    }
    if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return last_error();
    ::unlinkat(dir_fd, from.c_str(), 0);
    return {};
}

void for_each_abandoned(int dir_fd, const std::string& prefix,
                        const std::function<void(const std::string& name, int fd)>& fn) {
    std::error_code ec;
    for (const std::string& name : list_names(dir_fd, ec)) {
        if (!is_work_name(name, prefix)) continue;
        UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its maker still runs
        struct stat named;
        if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, named))
            continue;
        fn(name, fd.get());
    }
}

void remove_abandoned(const std::string& dir, const std::string& prefix) {
    std::error_code ec;
    UniqueFd dir_fd = open_dir(dir, ec);
    if (ec) return;
    bool removed = false;
    for_each_abandoned(dir_fd.get(), prefix, [&](const std::string& name, int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return;
        if (S_ISDIR(st.st_mode)) removed |= !remove_tree(dir_fd.get(), name);
        else removed |= ::unlinkat(dir_fd.get(), name.c_str(), 0) == 0;
    });
    if (removed) flush(dir_fd.get());
}
