// Hidden working names: folders and files made under a prefix and six
// random characters, locked with flock while their maker runs, published
// without replacing anything, and swept once their maker is gone.
#include "platform/file_internals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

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
