// The persisted format: version folder names and the scan of the versions
// folder into VersionEntry records. Everything here is a free function
// without state; the folder tree on disk is the only record of versions and
// is read afresh on every scan. The preview of a version file is
// store/preview.h's.
#pragma once

#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/paths.h"

inline constexpr const char* VERSIONS_DIRNAME = "versions";
inline constexpr const char* MAIN_FILENAME = "zephlorin.pyw";

struct VersionEntry {
    std::string name;      // entry name in the versions folder, as listed
    int num = 0;           // version number from the three digits
    std::string dt_str;    // YYYY-MM-DD_HH-MM, unchanged from the name
    std::string path;      // versions folder joined with name
    std::string pyw_path;  // path joined with MAIN_FILENAME
    std::uint64_t size = 0;  // size of pyw_path when it is a regular file, else 0
};


// (num, dt_str) when the whole name has the shape of VERSION_RE: "v", three
// digits, "_", then the 16-character date-time text YYYY-MM-DD_HH-MM.
std::optional<std::pair<int, std::string>> parse_version_folder(const std::string& name);

// v{num:03d}_{YYYY}-{MM}-{DD}_{HH}-{MM}; seconds are ignored.
std::string make_version_folder_name(int num, const std::tm& dt);

// Entries newest first (highest number first, equal numbers in name order).
// A path that is not a directory gives an empty list. When the folder exists
// but cannot be listed, ec carries the reason and the list is empty.
std::vector<VersionEntry> scan_versions(const std::string& versions_dir, std::error_code& ec);
// The same scan written into `entries` (replacing what they held), reusing
// their strings' room: what a rescan does.
void scan_versions(const std::string& versions_dir, std::vector<VersionEntry>& entries, std::error_code& ec);
std::vector<VersionEntry> scan_versions(const std::string& versions_dir);
