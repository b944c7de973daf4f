// The persisted format: version folder names, the scan of the versions folder
// into VersionEntry records, and the bounded reader behind the preview.
// Everything here is a free function without state; the folder tree on disk
// is the only record of versions and is read afresh on every scan.
#pragma once

#include <ctime>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

inline constexpr const char* VERSIONS_DIRNAME = "versions";
inline constexpr const char* MAIN_FILENAME = "zephlorin.pyw";

// The whole name: "v", three digits, "_", then the 16-character date-time text.
const std::regex& VERSION_RE();

struct VersionEntry {
    std::string name;      // entry name in the versions folder, as listed
    int num = 0;           // version number from the three digits
    std::string dt_str;    // YYYY-MM-DD_HH-MM, unchanged from the name
    std::string path;      // versions folder joined with name
    std::string pyw_path;  // path joined with MAIN_FILENAME
    std::uint64_t size = 0;  // size of pyw_path when it is a regular file, else 0
};

// Joins two path pieces with one '/'; an empty base stands for the current
// working directory and yields the second piece alone.
std::string join_path(const std::string& base, const std::string& name);

// (num, dt_str) when the whole name matches VERSION_RE.
std::optional<std::pair<int, std::string>> parse_version_folder(const std::string& name);

// v{num:03d}_{YYYY}-{MM}-{DD}_{HH}-{MM}; seconds are ignored.
std::string make_version_folder_name(int num, const std::tm& dt);

// Entries newest first (highest number first, equal numbers in name order).
// A path that is not a directory gives an empty list. When the folder exists
// but cannot be listed, ec carries the reason and the list is empty.
std::vector<VersionEntry> scan_versions(const std::string& versions_dir, std::error_code& ec);
std::vector<VersionEntry> scan_versions(const std::string& versions_dir);

// The most bytes read_preview_lines looks at in one call.
inline constexpr std::size_t PREVIEW_READ_LIMIT = 1024 * 1024;
inline constexpr const char* PREVIEW_UNREADABLE = "<could not read file>";

// At most n lines from the start of the file, decoded as UTF-8 with U+FFFD
// for each maximal ill-formed sequence, line ends (LF, CR LF, CR) removed.
// Any failure gives the single line "<could not read file>".
std::vector<std::string> read_preview_lines(const std::string& pyw_path, int n = 20);
