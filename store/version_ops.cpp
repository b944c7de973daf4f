// Where the target file and its versions folder lie, and the file work of
// Save, Load and Delete. Save and Load both write a hidden temporary file in
// the destination's own folder and rename it into place, so neither leaves a
// half-written file under the real name; on failure they undo exactly what
// they made. Delete walks the tree through directory descriptors opened with
// O_NOFOLLOW, so a link is only ever removed, never followed.
#include "store/version_ops.h"

#include "platform/files.h"
#include "store/version_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// ---- Path pieces (no normalisation: paths stay as the user gave them) ----

std::string strip_trailing_slashes(const std::string& path) {
    auto last = path.find_last_not_of('/');
    if (last == std::string::npos) return path.empty() ? path : "/";
    return path.substr(0, last + 1);
}

// The path without its last component: "a/b" -> "a", "/b" -> "/", "b" -> "".
std::string dir_part(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return strip_trailing_slashes(path.substr(0, slash + 1));
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory above base. The root stays the root; an empty base (the
// working directory) and a base ending in "." or ".." go up with "..".
std::string parent_dir(const std::string& base) {
    if (base.empty()) return "..";
    std::string trimmed = strip_trailing_slashes(base);
    if (trimmed == "/") return trimmed;
    std::string last = base_name(trimmed);
    if (last == "." || last == "..") return join_path(trimmed, "..");
    return dir_part(trimmed);
}

StorePaths paths_in(const std::string& base) {
    return {base, join_path(base, VERSIONS_DIRNAME), join_path(base, MAIN_FILENAME)};
}

// ---- Folder creation -----------------------------------------------------

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; a folder already there counts as success.
std::error_code make_one_dir(const std::string& dir, std::vector<std::string>* made) {
    if (::mkdir(dir.c_str(), 0777) == 0) {
        if (made) made->push_back(dir);
        return {};
    }
    std::error_code ec = last_error();
    if (ec == std::errc::file_exists && is_directory(dir)) return {};
    return ec;
}

// mkdir -p; every folder it makes is appended to `made`, outermost first.
std::error_code make_dirs(const std::string& dir, std::vector<std::string>* made) {
    if (dir.empty() || is_directory(dir)) return {};
    std::error_code ec = make_one_dir(dir, made);
    if (ec != std::errc::no_such_file_or_directory) return ec;
    std::string parent = dir_part(strip_trailing_slashes(dir));
    if (parent.empty()) return ec;
    if (auto parent_ec = make_dirs(parent, made)) return parent_ec;
    return make_one_dir(dir, made);
}

// Undoes make_dirs, innermost first. rmdir only takes empty folders, so
// anything another program put there meanwhile stays.
void remove_made_dirs(const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// ---- Copy through a temporary file ---------------------------------------

// NAME_MAX leaves room for the dot and the six mkstemp characters.
constexpr std::size_t TEMP_NAME_ROOM = NAME_MAX - 8;

// ".<name>.XXXXXX" next to final_path: hidden, and on the same file system
// so the closing rename is atomic.
std::string temp_template(const std::string& final_path) {
    std::string name = base_name(final_path).substr(0, TEMP_NAME_ROOM);
    return join_path(dir_part(final_path), "." + name + ".XXXXXX");
}

// Copies src to a temporary file beside final_path, then renames it there.
// `durable` flushes the bytes to disk before the rename. On failure the
// temporary file is gone and final_path is as it was.
std::error_code copy_via_temp(const std::string& src, const std::string& final_path, bool durable) {
    std::string tmp = temp_template(final_path);
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code ec = copy_into_fd_with_metadata(src, fd);
    if (!ec && durable && ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (!ec && ::rename(tmp.c_str(), final_path.c_str()) != 0) ec = last_error();
    if (ec) ::unlink(tmp.c_str());
    return ec;
}

// The path a chain of symbolic links finally names (which may not exist
// yet); the path itself when it is no link.
std::error_code follow_links(const std::string& path, std::string& out) {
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

// ---- Tree removal --------------------------------------------------------

std::error_code remove_tree_at(int parent_fd, const char* name);

// Names in an open folder, read in full before anything is removed.
std::vector<std::string> list_names(int dir_fd, std::error_code& ec) {
    std::vector<std::string> names;
    int fd = ::dup(dir_fd);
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

// Empties the folder open as dir_fd; keeps going after a failure and
// returns the first one.
std::error_code remove_contents(int dir_fd) {
    std::error_code first;
    auto names = list_names(dir_fd, first);
    for (const auto& n : names) {
        // unlinkat without AT_REMOVEDIR takes files and links (never their
        // targets) and refuses folders with EISDIR.
        if (::unlinkat(dir_fd, n.c_str(), 0) == 0) continue;
        std::error_code ec = errno == EISDIR ? remove_tree_at(dir_fd, n.c_str()) : last_error();
        if (ec && !first) first = ec;
    }
    return first;
}

// Removes the folder `name` inside parent_fd and everything in it.
std::error_code remove_tree_at(int parent_fd, const char* name) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code first = remove_contents(fd);
    ::close(fd);
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && !first) first = last_error();
    return first;
}

}  // namespace

StorePaths resolve_startup_paths(const std::string& exe_dir, std::error_code& ec) {
    StorePaths here = paths_in(exe_dir);
    // The folder next to the executable is made even if the target turns out
    // to lie one level up.
    ec = make_versions_dir(here.versions_dir);
    if (is_regular_file(here.main_pyw)) return here;
    StorePaths above = paths_in(parent_dir(exe_dir));
    if (!is_regular_file(above.main_pyw)) return here;
    // From here on only the parent's folder matters to the user.
    ec = make_versions_dir(above.versions_dir);
    return above;
}

StorePaths paths_for_target(const std::string& target) {
    StorePaths p = paths_in(dir_part(target));
    p.main_pyw = target;
    return p;
}

std::error_code make_versions_dir(const std::string& dir) { return make_dirs(dir, nullptr); }

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::error_code save_version_copy(const std::string& target, const std::string& versions_dir,
                                  const std::string& folder_name) {
    std::string folder = join_path(versions_dir, folder_name);
    std::vector<std::string> made;
    std::error_code ec = make_dirs(folder, &made);
    // No fsync: a Save is a plain copy, as fast as cp; Load is the one that
    // must not lose the user's file.
    if (!ec) ec = copy_via_temp(target, join_path(folder, MAIN_FILENAME), false);
    if (ec) remove_made_dirs(made);
    return ec;
}

std::error_code restore_version_copy(const std::string& version_file, const std::string& target) {
    // Writing at the link's final destination keeps a linked target a link.
    std::string real_target;
    if (auto ec = follow_links(target, real_target)) return ec;
    return copy_via_temp(version_file, real_target, true);
}

std::error_code remove_version_folder(const std::string& given) {
    // Without trailing slashes, so a link named "link/" is seen as the link.
    std::string path = strip_trailing_slashes(given);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    // A link is refused with ENOTDIR ("Not a directory"), the answer rmdir
    // itself gives for a link: only a real folder is a version folder.
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    return remove_tree_at(AT_FDCWD, path.c_str());
}

std::string error_text(const std::error_code& ec) { return ec.message(); }
