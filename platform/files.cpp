// Copying a file with its metadata, and finding the running executable.
// The copy lets the kernel move the bytes (copy_file_range, then sendfile)
// and only falls back to a read/write loop where neither works, so a large
// Save runs about as fast as `cp`. Metadata is taken from one fstat of the
// source made before any byte is read, so reading cannot disturb the times.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns a descriptor so every early return closes it.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One kernel request moves at most this much; large enough to keep the
// number of system calls tiny, small enough to stay inside ssize_t limits.
constexpr std::size_t KERNEL_CHUNK = std::size_t{1} << 30;

// Errors that say "this way of copying is not offered here", not "the copy
// failed": the next method is tried from the same offsets.
bool method_unsupported(int err) {
    return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ||
           err == ENOTSUP || err == EBADF || err == EPERM;
}

enum class Step { done, unsupported, failed };

Step copy_with_copy_file_range(int in, int out, off_t& off_in, off_t& off_out) {
    for (;;) {
        ssize_t n = ::copy_file_range(in, &off_in, out, &off_out, KERNEL_CHUNK, 0);
        if (n > 0) continue;
        if (n == 0) {
            // Some pseudo file systems report 0 at offset 0 for files that do
            // have content; let the next method read them properly.
            return off_in == 0 ? Step::unsupported : Step::done;
        }
        if (errno == EINTR) continue;
        return method_unsupported(errno) && off_in == 0 ? Step::unsupported : Step::failed;
    }
}

Step copy_with_sendfile(int in, int out, off_t& off_in, off_t& off_out) {
    if (::lseek(out, off_out, SEEK_SET) < 0) return Step::failed;
    for (;;) {
        ssize_t n = ::sendfile(out, in, &off_in, KERNEL_CHUNK);
        if (n > 0) {
            off_out += n;
            continue;
        }
        if (n == 0) return off_in == 0 ? Step::unsupported : Step::done;
        if (errno == EINTR) continue;
        return method_unsupported(errno) && off_in == 0 ? Step::unsupported : Step::failed;
    }
}

bool write_all(int out, const char* p, std::size_t len, off_t& off_out) {
    while (len > 0) {
        ssize_t w = ::pwrite(out, p, len, off_out);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        len -= static_cast<std::size_t>(w);
        off_out += w;
    }
    return true;
}

Step copy_with_read_write(int in, int out, off_t& off_in, off_t& off_out) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::pread(in, buf.data(), buf.size(), off_in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Step::failed;
        if (n == 0) return Step::done;
        off_in += n;
        if (!write_all(out, buf.data(), static_cast<std::size_t>(n), off_out)) return Step::failed;
    }
}

// Moves all of in's bytes to out from offset 0, trying the fastest method first.
std::error_code copy_content(int in, int out) {
    off_t off_in = 0, off_out = 0;
    for (auto method : {copy_with_copy_file_range, copy_with_sendfile, copy_with_read_write}) {
        Step s = method(in, out, off_in, off_out);
        if (s == Step::done) return {};
        if (s == Step::failed) return last_error();
    }
    return {};  // read/write never reports "unsupported"
}

std::error_code apply_metadata(int out, const struct stat& st) {
    if (::fchmod(out, st.st_mode & 07777) != 0) return last_error();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) return last_error();
    return {};
}

// Empties out so a longer old content cannot linger. A file that is already
// empty is left alone: on ext4 any truncation to zero flags the file for an
// immediate flush on close (auto_da_alloc), which would make a fresh copy
// start writing back at once and run far slower than cp.
std::error_code empty_destination(int out) {
    struct stat st;
    if (::fstat(out, &st) != 0) return last_error();
    if (st.st_size != 0 && ::ftruncate(out, 0) != 0) return last_error();
    return {};
}

// Copies from an open source, whose stat was taken before any read.
std::error_code copy_open_file(int in, const struct stat& st, int out) {
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (auto ec = empty_destination(out)) return ec;
    if (auto ec = copy_content(in, out)) return ec;
    return apply_metadata(out, st);
}

}  // namespace

std::error_code copy_into_fd_with_metadata(const std::string& src, int dst_fd) {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return last_error();
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return last_error();
    return copy_open_file(in.fd, st, dst_fd);
}

std::error_code copy_file_with_metadata(const std::string& src, const std::string& dst) {
    // The source is opened first so a missing source leaves dst untouched.
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return last_error();
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.fd < 0) return last_error();
    if (auto ec = copy_open_file(in.fd, st, out.fd)) return ec;
    int fd = out.fd;
    out.fd = -1;
    // close() can be where a delayed write error first shows.
    if (::close(fd) != 0) return last_error();
    return {};
}
