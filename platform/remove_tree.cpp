// Removal of a folder tree of any depth with a bounded number of open
// descriptors. The walk keeps one descriptor: the folder it is emptying.
// Going down opens the child with O_NOFOLLOW (so a link is only ever
// unlinked, never entered); going up opens ".." and checks that it is the
// folder the walk came from, so a folder moved elsewhere meanwhile cannot
// lead the removal outside the tree. The names of each folder on the path
// are read before anything in it is removed.
#include "platform/file_internals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Level {
    std::string name;                // this folder's name in the one above
    dev_t dev = 0;                   // identity of this folder
    ino_t ino = 0;
    std::vector<std::string> names;  // what it held when it was entered
    std::size_t next = 0;            // the next of those to remove
};

UniqueFd open_folder_at(int dir_fd, const std::string& name) {
    return UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Enters the folder open as fd: its identity and its names.
bool enter(int fd, const std::string& name, std::vector<Level>& path, std::error_code& first) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (!first) first = last_error();
        return false;
    }
    std::error_code ec;
    Level level{name, st.st_dev, st.st_ino, list_names(fd, ec), 0};
    if (ec && !first) first = ec;
    path.push_back(std::move(level));
    return true;
}

}  // namespace

std::error_code remove_tree(int dir_fd, const std::string& name) {
    std::error_code first;
    auto note = [&first](std::error_code ec) {
        if (ec && !first) first = ec;
    };
    UniqueFd current = open_folder_at(dir_fd, name);
    if (!current) return last_error();
    std::vector<Level> path;
    if (!enter(current.get(), name, path, first)) return first;

    while (!path.empty()) {
        Level& level = path.back();
        if (level.next < level.names.size()) {
            const std::string& child = level.names[level.next++];
            // unlinkat without AT_REMOVEDIR takes files and links (never
            // their targets) and refuses folders with EISDIR.
            if (::unlinkat(current.get(), child.c_str(), 0) == 0) continue;
            if (errno != EISDIR) {
                note(last_error());
                continue;
            }
            UniqueFd down = open_folder_at(current.get(), child);
            if (!down) {
                note(last_error());
                continue;
            }
            if (enter(down.get(), child, path, first)) current = std::move(down);
            continue;
        }
        // This folder is as empty as it will get: climb out and remove it.
        std::string done = level.name;
        path.pop_back();
        if (path.empty()) {
            current = UniqueFd();
            note(::unlinkat(dir_fd, done.c_str(), AT_REMOVEDIR) == 0 ? std::error_code{} : last_error());
            break;
        }
        UniqueFd up = open_folder_at(current.get(), "..");
        struct stat st;
        if (!up || ::fstat(up.get(), &st) != 0) return first ? first : last_error();
        if (st.st_dev != path.back().dev || st.st_ino != path.back().ino)
            return first ? first : make_error_code(FileError::changed);
        current = std::move(up);
        note(::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) == 0 ? std::error_code{} : last_error());
    }
    return first;
}

std::error_code remove_folder_tree(const std::string& given) {
    // Without trailing slashes, so a link named "link/" is seen as the link.
    const std::string path = strip_trailing_slashes(given);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    // A link is refused with ENOTDIR ("Not a directory"), the answer rmdir
    // itself gives for a link.
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    std::error_code ec;
    UniqueFd parent = open_dir(dir_part(path), ec);
    if (ec) return ec;
    ec = remove_tree(parent.get(), base_name(path));
    if (std::error_code flushed = flush(parent.get()); !ec) ec = flushed;
    return ec;
}
