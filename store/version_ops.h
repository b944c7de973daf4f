// Where the target file and its versions folder lie, and the policies of
// Save, Load and Delete: which name a new version takes, what happens when
// that name is taken, where Load keeps an undo copy, and which leftovers of
// interrupted work are swept. The mechanisms are platform/files.h's; the
// application object turns the outcomes into status messages.
#pragma once

#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

struct StorePaths {
    std::string script_dir;    // the base directory
    std::string versions_dir;  // script_dir joined with "versions"
    std::string main_pyw;      // the target file
};

// Outcomes of the store's own rules, reported like the system's errors.
enum class StoreError {
    no_number_left = 1,  // the next number would not fit in three digits
    names_taken,         // every name tried was taken by someone else
};
const std::error_category& store_error_category();
std::error_code make_error_code(StoreError e);
template <>
struct std::is_error_code_enum<StoreError> : std::true_type {};

// The highest version number the folder names can carry.
inline constexpr int MAX_VERSION_NUM = 999;
// How many names Save tries before it gives up.
inline constexpr int SAVE_ATTEMPTS = 5;

// The tool's hidden working names: a version being built inside the
// versions folder, a Load's new file beside the target, and an in-place
// Load's undo copy inside the versions folder. Each is the prefix plus six
// random characters; the sweep touches these patterns and nothing else.
inline constexpr const char* SAVE_WORK_PREFIX = ".version-changer-save-";
inline constexpr const char* LOAD_WORK_PREFIX = ".version-changer-load-";
inline constexpr const char* UNDO_WORK_PREFIX = ".version-changer-undo-";

// Start-up resolution: the target in exe_dir, else in its parent. Creates the
// versions folder next to exe_dir first, and the parent's when the target is
// found there. A failure to create a folder lands in ec; the paths are still
// filled in so the tool can run and report it.
StorePaths resolve_startup_paths(const std::string& exe_dir, std::error_code& ec);

// The paths that adopting `target` gives: its directory part as base directory.
StorePaths paths_for_target(const std::string& target);

// Creates dir and any missing parents; an existing directory is no error.
std::error_code make_versions_dir(const std::string& dir);

// Saves target as versions_dir/folder_name holding MAIN_FILENAME with the
// target's content, permission bits and times. The version is built in a
// hidden folder and appears under its name whole, and only where nothing
// stands: a taken name gives file_exists and changes nothing. On success
// the file, its folder and the folder's entry are on disk. A target that is
// not a regular file when opened is refused without blocking.
std::error_code save_version_copy(const std::string& target, const std::string& versions_dir,
                                  const std::string& folder_name);

struct SaveOutcome {
    std::string folder;  // the name the version was saved under
    std::error_code ec;
};

// Save with its numbering: the number after highest_listed, the time of
// `when`. When the name is taken (another window, a list out of date), the
// folder is listed afresh and the number after every version there and the
// taken one is tried, SAVE_ATTEMPTS names in all.
SaveOutcome save_new_version(const std::string& target, const std::string& versions_dir,
                             int highest_listed, const std::tm& when);

// Puts version_file's content, permission bits and times into the target,
// which keeps its links, owner, group and attributes (see
// replace_file_content). An in-place write keeps its undo copy in
// versions_dir. Everything is on disk when it returns.
std::error_code restore_version_copy(const std::string& version_file, const std::string& target,
                                     const std::string& versions_dir);

// Removes a version folder tree. A symbolic link or a non-directory is not
// removed and is reported as an error; links inside are removed as links.
std::error_code remove_version_folder(const std::string& path);

// Clears what interrupted work of any window of the tool left behind, and
// leaves alone what a running one is still writing: half-built versions in
// versions_dir and Load files beside the target are removed, and a target
// an interrupted in-place Load left half-written gets its old content back.
// Returns the paths of the targets put back.
std::vector<std::string> sweep_interrupted_work(const std::string& versions_dir, const std::string& target);

// The error text shown to the user for a failure.
std::string error_text(const std::error_code& ec);
