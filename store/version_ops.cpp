// Where the target file and its versions folder lie, and the rules of Save,
// Load and Delete on top of the file mechanisms in platform/files.h. Save
// builds each version in a hidden folder of its own and publishes it with a
// rename that never replaces anything; Load hands the target to the
// identity-keeping replace with the versions folder as the place for its
// undo copy; Delete removes a tree without following links.
#include "store/version_ops.h"

#include "store/version_folders.h"

#include "base/error_table.h"

#include <algorithm>

namespace {

StorePaths paths_in(const std::string& base) {
    return {base, join_path(base, VERSIONS_DIRNAME), join_path(base, MAIN_FILENAME)};
}

// ---- Save ------------------------------------------------------------------

// The version file inside the hidden folder being built.
std::error_code write_version_file(int folder_fd, int in, const struct stat& st) {
    std::error_code ec;
    UniqueFd out = create_new_file(folder_fd, MAIN_FILENAME, ec);
    if (ec) return ec;
    if ((ec = copy_whole_file(in, st, out.get()))) return ec;
    return out.close();
}

// Builds the version in a hidden, locked folder, then gives it its name
// only where nothing stands. The flushes run in the order that makes each
// step durable before the next depends on it: the file, the folder holding
// it, then the versions folder holding that.
std::error_code publish_version(int in, const struct stat& st, const std::string& versions_dir,
                                const std::string& folder_name) {
    std::error_code ec;
    UniqueFd versions = open_dir(versions_dir, ec);
    if (ec) return ec;
    WorkItem build = make_work_dir(versions.get(), SAVE_WORK_PREFIX, 0777, ec);
    if (ec) return ec;
    ec = write_version_file(build.fd.get(), in, st);
    if (!ec) ec = flush(build.fd.get());
    if (!ec) ec = rename_noreplace(versions.get(), build.name, folder_name);
    if (ec) {
        remove_tree(versions.get(), build.name);
        return ec;
    }
    return flush(versions.get());
}

}  // namespace

const std::error_category& store_error_category() {
    static const TableCategory category("store", {
        "no version number is left (v999 is the last).",        // no_number_left
        "every version name tried was taken by another save",  // names_taken
    });
    return category;
}

std::error_code make_error_code(StoreError e) { return {static_cast<int>(e), store_error_category()}; }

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

std::error_code make_versions_dir(const std::string& dir) { return create_dirs(dir); }

std::error_code save_version_copy(const std::string& target, const std::string& versions_dir,
                                  const std::string& folder_name) {
    // The source is opened first, so a missing or unsuitable one makes nothing.
    std::error_code ec;
    const OpenedFile in = open_regular_file(target, ec);
    if (ec) return ec;
    std::vector<std::string> made;
    ec = create_dirs(versions_dir, &made);
    // "File exists" is kept for a taken version name: a file standing where
    // the versions folder belongs is "Not a directory".
    if (ec == std::errc::file_exists) ec = std::make_error_code(std::errc::not_a_directory);
    if (!ec) ec = publish_version(in.fd.get(), in.st, versions_dir, folder_name);
    if (ec) remove_empty_dirs(made);
    return ec;
}

SaveOutcome save_new_version(const std::string& target, const std::string& versions_dir,
                             int highest_listed, const std::tm& when) {
    int next = highest_listed + 1;
    for (int attempt = 0; attempt < SAVE_ATTEMPTS; ++attempt) {
        if (next > MAX_VERSION_NUM) return {"", StoreError::no_number_left};
        std::string folder = make_version_folder_name(next, when);
        std::error_code ec = save_version_copy(target, versions_dir, folder);
        if (ec != std::errc::file_exists) return {folder, ec};
        // Someone took the name: go above every version there is now and
        // above the taken one (a folder that cannot be listed still moves on).
        int highest = next;
        for (const VersionEntry& v : scan_versions(versions_dir)) highest = std::max(highest, v.num);
        next = highest + 1;
    }
    return {"", StoreError::names_taken};
}

std::error_code restore_version_copy(const std::string& version_file, const std::string& target,
                                     const std::string& versions_dir) {
    std::error_code ec;
    const OpenedFile in = open_regular_file(version_file, ec);
    if (ec) return ec;
    const ReplacePlan plan{LOAD_WORK_PREFIX, versions_dir, UNDO_WORK_PREFIX};
    return replace_file_content(target, in.fd.get(), in.st, plan);
}

std::error_code remove_version_folder(const std::string& path) { return remove_folder_tree(path); }

std::vector<std::string> sweep_interrupted_work(const std::string& versions_dir, const std::string& target) {
    std::vector<std::string> restored = undo_interrupted_replaces(versions_dir, UNDO_WORK_PREFIX);
    remove_abandoned(versions_dir, SAVE_WORK_PREFIX);
    std::string real;
    if (!resolve_links(target, real)) remove_abandoned(dir_part(real), LOAD_WORK_PREFIX);
    return restored;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }
