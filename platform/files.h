// The file-system mechanisms the store is built on, over plain descriptors:
// opening a source without ever blocking, a copy that clones or keeps holes,
// flushes, hidden working names that stay locked while in use, publishing a
// name without replacing anything, replacing a file's content while keeping
// its identity, and removing a tree with a bounded number of descriptors.
// Nothing here chooses a name or a message; that is the store's business.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/paths.h"

// Failures the kernel has no errno for.
enum class FileError {
    not_regular = 1,  // a FIFO, device or socket where a regular file is needed
    changed,          // the file was replaced by another while in use
    undo_kept,        // a write failed and so did putting the old content back
};
const std::error_category& file_error_category();
std::error_code make_error_code(FileError e);
template <>
struct std::is_error_code_enum<FileError> : std::true_type {};

// Owns one descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }
    // close(), whose failure can be the first sign of a lost write.
    std::error_code close();

private:
    int fd_ = -1;
};

// ---- Paths ----------------------------------------------------------------

// The path a chain of symbolic links finally names (which may not exist
// yet); the path itself when it is no link.
std::error_code resolve_links(const std::string& path, std::string& out);

// ---- Reading --------------------------------------------------------------

// True for an existing regular file, links followed; false on any failure.
bool is_regular_file(const std::string& path);

// Opens path (links followed) for reading and checks what was opened: only
// a regular file is accepted (EISDIR for a folder, FileError::not_regular
// for anything else). The open cannot block, even on a FIFO swapped in at
// the last moment.
struct OpenedFile {
    UniqueFd fd;
    struct stat st {};  // of the descriptor
};
OpenedFile open_regular_file(const std::string& path, std::error_code& ec);

// What tells one state of a file from another: its device and inode, its
// size, and its modification and change times.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const FileIdentity& o) const;
};
FileIdentity identity_of(const struct stat& st);
// The identity of the regular file path names (links followed); none when
// it is missing or anything but a regular file.
std::optional<FileIdentity> regular_file_identity(const std::string& path);
// Where data starts at or after `offset` in the open file of `size` bytes:
// `size` when only a hole is left, `offset` itself when the file system
// cannot tell holes from data.
off_t next_data(int fd, off_t offset, off_t size);
// Up to len bytes at offset (a signal does not cut it short); 0 at the end.
std::size_t read_at(int fd, char* buf, std::size_t len, off_t offset, std::error_code& ec);

// ---- Writing --------------------------------------------------------------

// Flushes a file's data or a folder's entries to disk.
std::error_code flush(int fd);

// A new file dir_fd/name, created exclusively (EEXIST when anything, a link
// included, stands there), open for writing.
UniqueFd create_new_file(int dir_fd, const std::string& name, std::error_code& ec);
// copy_data, then copy_mode_and_times, then a flush of `out`.
std::error_code copy_whole_file(int in, const struct stat& in_st, int out);

// ---- Folders --------------------------------------------------------------

// Opens a folder for use with the *at() calls; links followed ("" is the
// working directory).
UniqueFd open_dir(const std::string& path, std::error_code& ec);
// mkdir -p. Each folder it makes is flushed into the one above, and appended
// to `made` (outermost first) when given.
std::error_code create_dirs(const std::string& path, std::vector<std::string>* made = nullptr);
// Undoes create_dirs, innermost first; rmdir only takes empty folders, so
// anything another program put there meanwhile stays.
void remove_empty_dirs(const std::vector<std::string>& made);
// True for the errors that say a path names nothing: it is missing, or it
// runs through something that is not a folder.
bool names_nothing(const std::error_code& ec);
// Opens a folder to read its names; links followed ("" is the working
// directory). Unlike open_dir, a folder that may not be read is an error.
UniqueFd open_dir_to_list(const std::string& path, std::error_code& ec);
// Calls fn with every name in the folder but "." and "..", in directory
// order, straight from the kernel's listing and without a copy.
std::error_code for_each_name(int dir_fd, const std::function<void(std::string_view name)>& fn);
// Every name in the folder but "." and "..", in directory order.
std::vector<std::string> list_names(int dir_fd, std::error_code& ec);
// The size of dir_fd/rel (links followed) when it is a regular file.
std::optional<std::uint64_t> regular_file_size_at(int dir_fd, const char* rel);
// Removes dir_fd/name and everything below it, keeping at most three
// descriptors open however deep it goes. Links are removed, never
// followed; a folder moved away during the walk stops it. Keeps going after
// a failure and returns the first.
std::error_code remove_tree(int dir_fd, const std::string& name);
// remove_tree of the folder `path` names. A link, even to a folder, or
// anything else that is not a folder is refused with ENOTDIR.
std::error_code remove_folder_tree(const std::string& path);

// ---- Working names --------------------------------------------------------

// A hidden working folder or file inside dir_fd, named prefix + six random
// characters, created exclusively and locked (flock) for as long as fd stays
// open, so that another process's sweep never takes it while in use.
struct WorkItem {
    UniqueFd fd;
    std::string name;  // empty while unnamed
};
WorkItem make_work_dir(int dir_fd, const std::string& prefix, mode_t mode, std::error_code& ec);

// Renames from to `to` within dir_fd only where nothing stands (EEXIST).
std::error_code rename_noreplace(int dir_fd, const std::string& from, const std::string& to);

// Removes every abandoned working item named prefix + six characters in the
// folder `dir` (links followed to it, none inside it).
void remove_abandoned(const std::string& dir, const std::string& prefix);

// ---- Replacing a file's content -------------------------------------------

// Where replace_file_content may keep the old content while it writes in
// place, and the name patterns of its working items.
struct ReplacePlan {
    std::string temp_prefix;  // working file beside the target
    std::string undo_dir;     // folder for the undo copy (made when needed)
    std::string undo_prefix;  // working folder inside undo_dir
};

// Replaces the content of the file `path` names (links followed; created
// when missing) with in's, giving it in_st's permission bits and times. The
// file keeps its identity: by a rename only when that loses nothing (one
// link, owner, group and extended attributes carried over), otherwise by
// writing in place after an undo copy of the old content is on disk, which
// puts it back if the write fails. Refuses anything but a regular file, and
// a file the caller may not write. Everything is on disk when it returns.
std::error_code replace_file_content(const std::string& path, int in, const struct stat& in_st,
                                     const ReplacePlan& plan);

// Puts back the old content of every file an interrupted in-place replace
// left behind in undo_dir (when the file is still the one written), then
// drops the undo copies. Returns the paths put back.
std::vector<std::string> undo_interrupted_replaces(const std::string& undo_dir,
                                                   const std::string& undo_prefix);
