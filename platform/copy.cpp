// Copying a file's content and metadata. The copy tries a clone first
// (FICLONE), then copies only the data regions (SEEK_DATA/SEEK_HOLE) with
// copy_file_range, falling back to a read/write loop where the kernel
// offers neither; holes are never written.
#include "platform/file_internals.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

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
