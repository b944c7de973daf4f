// Where the target file and its versions folder lie, and the file work behind
// Save, Load and Delete. The application object calls these and turns their
// outcomes into status messages; nothing here knows about the window.
#pragma once

#include <string>
#include <system_error>

struct StorePaths {
    std::string script_dir;    // the base directory
    std::string versions_dir;  // script_dir joined with "versions"
    std::string main_pyw;      // the target file
};

// Start-up resolution: the target in exe_dir, else in its parent. Creates the
// versions folder next to exe_dir first, and the parent's when the target is
// found there. A failure to create a folder lands in ec; the paths are still
// filled in so the tool can run and report it.
StorePaths resolve_startup_paths(const std::string& exe_dir, std::error_code& ec);

// The paths that adopting `target` gives: its directory part as base directory.
StorePaths paths_for_target(const std::string& target);

// Creates dir and any missing parents; an existing directory is no error.
std::error_code make_versions_dir(const std::string& dir);

// True for an existing regular file, links followed; false on any failure.
bool is_regular_file(const std::string& path);

// Creates versions_dir/folder_name and copies target into it as
// MAIN_FILENAME with content, permission bits and times. On failure removes
// what it created and returns the reason.
std::error_code save_version_copy(const std::string& target, const std::string& versions_dir,
                                  const std::string& folder_name);

// Replaces target with a copy of version_file through a temporary file in the
// target's real directory and a rename, so the target is never half-written.
std::error_code restore_version_copy(const std::string& version_file, const std::string& target);

// Removes a version folder tree. A symbolic link or a non-directory is not
// removed and is reported as an error; links inside are removed as links.
std::error_code remove_version_folder(const std::string& path);

// The error text shown to the user for a file-system failure.
std::string error_text(const std::error_code& ec);
