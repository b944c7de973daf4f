// Replacing a file's content while the file keeps its identity, the way
// careful editors save. Two roads:
//
//   by rename   a new file beside the target gets the target's owner, group
//               and extended attributes, then the content, permission bits
//               and times, is flushed and renamed over the target. Taken
//               only when that loses nothing: the target has one link, and
//               the owner, group and attributes could all be carried over.
//   in place    the old content is first copied into an undo folder (and
//               flushed), then the target is rewritten on its own inode, so
//               other links, the owner and the attributes stay as they are.
//               A failed write puts the old content back; an undo folder
//               left by a killed process is put back by the next start.
//
// An undo folder holds "old" (the old content with the old permission bits
// and times) and, once that is on disk, "where" (the target's device, inode
// and absolute path). Only a folder with "where" is armed; it is disarmed by
// removing "where" before the folder goes.
#include "platform/file_internals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* UNDO_CONTENT = "old";
constexpr const char* UNDO_RECORD = "where";
constexpr const char* UNDO_RECORD_NEW = "where.new";

constexpr int TARGET_WRITE_FLAGS = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool may_not_create_here(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

// Drops a working file that will not be used.
void discard(int dir_fd, WorkItem& item) {
    if (!item.name.empty()) ::unlinkat(dir_fd, item.name.c_str(), 0);
    item = WorkItem{};
}

// Content, then permission bits and times, then a flush. A file that belongs
// to someone else keeps its own bits and times, as with any in-place write.
std::error_code write_content(int out, int in, const struct stat& in_st, bool tolerate_eperm) {
    if (::ftruncate(out, 0) != 0) return last_error();
    if (auto ec = copy_data(in, in_st, out)) return ec;
    std::error_code ec = copy_mode_and_times(out, in_st);
    if (ec && !(tolerate_eperm && ec == std::errc::operation_not_permitted)) return ec;
    return flush(out);
}

std::error_code write_whole(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? std::make_error_code(std::errc::io_error) : last_error();
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// ---- Creating a missing target -----------------------------------------------

std::error_code create_target(int dir_fd, const std::string& name, int in, const struct stat& in_st,
                              const ReplacePlan& plan) {
    std::error_code ec;
    WorkItem tmp = make_temp_file(dir_fd, plan.temp_prefix, ec);
    if (ec) return ec;
    if ((ec = write_content(tmp.fd.get(), in, in_st, false))) {
        discard(dir_fd, tmp);
        return ec;
    }
    // Never over a file that appeared meanwhile.
    if ((ec = give_name(dir_fd, tmp, plan.temp_prefix, name, false))) return ec;
    return flush(dir_fd);
}

// ---- By rename ---------------------------------------------------------------

// Sets `fell_back` when this road would lose something and nothing was done.
std::error_code replace_by_rename(int dir_fd, const std::string& name, int target,
                                  const struct stat& target_st, int in, const struct stat& in_st,
                                  const ReplacePlan& plan, bool& fell_back) {
    std::error_code ec;
    WorkItem tmp = make_temp_file(dir_fd, plan.temp_prefix, ec);
    if (ec) {
        fell_back = may_not_create_here(ec);  // a folder the user may not write
        return ec;
    }
    if (copy_owner_and_xattrs(target, target_st, tmp.fd.get())) {
        discard(dir_fd, tmp);
        fell_back = true;
        return {};
    }
    if ((ec = write_content(tmp.fd.get(), in, in_st, false))) {
        discard(dir_fd, tmp);
        return ec;
    }
    struct stat now;
    if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, target_st)) {
        discard(dir_fd, tmp);
        return FileError::changed;
    }
    if ((ec = give_name(dir_fd, tmp, plan.temp_prefix, name, true))) return ec;
    return flush(dir_fd);
}

// ---- In place ----------------------------------------------------------------

// Copies the old content into the undo folder, then arms it; all flushed.
std::error_code write_undo(int undo_fd, int old, const struct stat& old_st, const std::string& where) {
    UniqueFd copy(::openat(undo_fd, UNDO_CONTENT, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) return last_error();
    if (auto ec = copy_data(old, old_st, copy.get())) return ec;
    if (auto ec = copy_mode_and_times(copy.get(), old_st)) return ec;
    if (auto ec = flush(copy.get())) return ec;
    if (auto ec = copy.close()) return ec;

    char identity[64];
    std::snprintf(identity, sizeof identity, "%llu %llu\n", static_cast<unsigned long long>(old_st.st_dev),
                  static_cast<unsigned long long>(old_st.st_ino));
    UniqueFd record(::openat(undo_fd, UNDO_RECORD_NEW, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record) return last_error();
    if (auto ec = write_whole(record.get(), identity + where)) return ec;
    if (auto ec = flush(record.get())) return ec;
    if (auto ec = record.close()) return ec;
    // The record appears whole or not at all.
    if (::renameat(undo_fd, UNDO_RECORD_NEW, undo_fd, UNDO_RECORD) != 0) return last_error();
    return flush(undo_fd);
}

// Writes the undo folder's old content back into target.
std::error_code put_back(int target, int undo_fd) {
    UniqueFd old(::openat(undo_fd, UNDO_CONTENT, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat old_st;
    if (!old || ::fstat(old.get(), &old_st) != 0) return last_error();
    return write_content(target, old.get(), old_st, true);
}

// Disarms the undo folder, then removes it.
std::error_code drop_undo(int undo_dir_fd, const std::string& name, int undo_fd) {
    if (::unlinkat(undo_fd, UNDO_RECORD, 0) != 0 && errno != ENOENT) return last_error();
    if (auto ec = flush(undo_fd)) return ec;
    // Leftovers of a disarmed folder are only removed by the next sweep.
    remove_tree(undo_dir_fd, name);
    flush(undo_dir_fd);
    return {};
}

std::error_code replace_in_place(const std::string& real, int dir_fd, const std::string& name,
                                 int target, const struct stat& target_st, int in,
                                 const struct stat& in_st, const ReplacePlan& plan) {
    UniqueFd old(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat old_st;
    if (!old || ::fstat(old.get(), &old_st) != 0) return last_error();
    if (!same_file(old_st, target_st)) return FileError::changed;

    std::error_code ec = create_dirs(plan.undo_dir);
    UniqueFd undo_dir = ec ? UniqueFd() : open_dir(plan.undo_dir, ec);
    if (ec) return ec;
    WorkItem undo = make_work_dir(undo_dir.get(), plan.undo_prefix, 0700, ec);
    if (ec) return ec;
    if ((ec = write_undo(undo.fd.get(), old.get(), old_st, absolute_path(real)))) {
        remove_tree(undo_dir.get(), undo.name);
        return ec;
    }
    if ((ec = flush(undo_dir.get()))) {
        drop_undo(undo_dir.get(), undo.name, undo.fd.get());
        return ec;
    }

    ec = write_content(target, in, in_st, true);
    if (!ec) ec = drop_undo(undo_dir.get(), undo.name, undo.fd.get());
    if (!ec) return {};
    // The old content goes back; if even that fails, the undo folder stays
    // armed and the next start tries again.
    if (put_back(target, undo.fd.get())) return FileError::undo_kept;
    drop_undo(undo_dir.get(), undo.name, undo.fd.get());
    return ec;
}

// The target an armed undo folder names, or false when it is not armed.
bool read_undo_record(int undo_fd, dev_t& dev, ino_t& ino, std::string& path) {
    UniqueFd record(::openat(undo_fd, UNDO_RECORD, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!record) return false;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(record.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() > 2 * PATH_MAX) return false;
        text.append(buf, static_cast<std::size_t>(n));
    }
    unsigned long long d = 0, i = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%llu %llu\n%n", &d, &i, &used) != 2 || used == 0) return false;
    dev = static_cast<dev_t>(d);
    ino = static_cast<ino_t>(i);
    path = text.substr(static_cast<std::size_t>(used));
    return !path.empty();
}

}  // namespace

std::error_code replace_file_content(const std::string& path, int in, const struct stat& in_st,
                                     const ReplacePlan& plan) {
    std::string real;
    if (auto ec = resolve_links(path, real)) return ec;
    const std::string name = base_name(real);
    if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::is_a_directory);
    std::error_code ec;
    UniqueFd dir = open_dir(dir_part(real), ec);
    if (ec) return ec;

    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return last_error();
        return create_target(dir.get(), name, in, in_st, plan);
    }
    // Anything but a regular file is refused before it is opened.
    if ((ec = require_regular(st))) return ec;
    // Opening for writing is the permission check an in-place write makes.
    UniqueFd target(::openat(dir.get(), name.c_str(), TARGET_WRITE_FLAGS));
    if (!target || ::fstat(target.get(), &st) != 0) return last_error();
    if ((ec = require_regular(st))) return ec;

    if (st.st_nlink == 1) {
        bool fell_back = false;
        ec = replace_by_rename(dir.get(), name, target.get(), st, in, in_st, plan, fell_back);
        if (!fell_back) return ec;
    }
    return replace_in_place(real, dir.get(), name, target.get(), st, in, in_st, plan);
}

std::vector<std::string> undo_interrupted_replaces(const std::string& undo_dir,
                                                   const std::string& undo_prefix) {
    std::vector<std::string> restored;
    std::error_code ec;
    UniqueFd dir = open_dir(undo_dir, ec);
    if (ec) return restored;
    for_each_abandoned(dir.get(), undo_prefix, [&](const std::string& name, int undo_fd) {
        struct stat st;
        if (::fstat(undo_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return;
        dev_t dev;
        ino_t ino;
        std::string path;
        if (read_undo_record(undo_fd, dev, ino, path)) {
            UniqueFd target(::open(path.c_str(), TARGET_WRITE_FLAGS));
            struct stat tst;
            // Only the very file that was being written gets its content
            // back; one that is gone or was replaced since has nothing to undo.
            if (target && ::fstat(target.get(), &tst) == 0 && S_ISREG(tst.st_mode) && tst.st_dev == dev &&
                tst.st_ino == ino) {
                if (put_back(target.get(), undo_fd)) return;  // kept for the next try
                restored.push_back(path);
            }
        }
        drop_undo(dir.get(), name, undo_fd);
    });
    return restored;
}
