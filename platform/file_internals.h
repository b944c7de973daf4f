// What the file mechanisms share among themselves and the store never
// calls: the copy's parts, unnamed working files, the sweep's walk and a
// few checks. Only platform/*.cpp include this.
#pragma once

#include <functional>

#include "platform/files.h"

// The error of the last failed call.
std::error_code last_error();

// No error for a regular file; EISDIR for a folder; FileError::not_regular
// for anything else (a FIFO, device, socket or link).
std::error_code require_regular(const struct stat& st);
// True when both stats describe the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Copies the data of `in` (whose stat is in_st) into the empty file `out`:
// a clone where the file system can share blocks, else the data regions
// only, so holes stay holes; the result has in_st's size. A source that
// reports size 0 (files in /proc) is read to its end.
std::error_code copy_data(int in, const struct stat& in_st, int out);
// Gives `out` st's permission bits and access and modification times.
std::error_code copy_mode_and_times(int out, const struct stat& st);
// Gives `to` the owner, group and extended attributes (ACLs included) of
// `from`, and drops attributes `to` has that `from` lacks.
std::error_code copy_owner_and_xattrs(int from, const struct stat& from_st, int to);

// A working file that is unnamed (O_TMPFILE) where the file system allows,
// until give_name; elsewhere a named, locked one as make_work_dir makes.
WorkItem make_temp_file(int dir_fd, const std::string& prefix, std::error_code& ec);

// Gives the work file the name `final_name` in dir_fd. With replace, an
// existing file of that name is atomically replaced; without, EEXIST when
// anything stands there. The working name is gone either way.
std::error_code give_name(int dir_fd, WorkItem& item, const std::string& prefix,
                          const std::string& final_name, bool replace);

// Calls fn for each entry of dir_fd named prefix + six characters that no
// running process holds locked: a working item its maker left behind. The
// entry is locked and open as fd (never through a link) during the call.
void for_each_abandoned(int dir_fd, const std::string& prefix,
                        const std::function<void(const std::string& name, int fd)>& fn);
