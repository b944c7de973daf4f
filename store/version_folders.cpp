// Version folder names and the scan of the versions folder. A scan lists the
// folder once, keeps the names the pattern accepts, sizes each version file
// with one stat relative to the open folder, orders them highest number
// first while each is a few plain bytes, and only then builds the records.
#include "store/version_folders.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/files.h"

namespace {

// ---- Names ---------------------------------------------------------------

// The shape VERSION_RE describes, one character class per position: 'd' is
// an ASCII digit, every other character stands for itself. Checking it
// directly keeps a scan of thousands of names cheap; the fuzz target for the
// name parser holds it to VERSION_RE.
constexpr std::string_view VERSION_NAME_SHAPE = "vddd_dddd-dd-dd_dd-dd";
constexpr std::size_t NAME_LEN = VERSION_NAME_SHAPE.size();  // 21
constexpr std::size_t DATE_TIME_AT = 5;                      // after "vNNN_"

bool has_version_shape(std::string_view name) {
    if (name.size() != NAME_LEN) return false;
    for (std::size_t i = 0; i < NAME_LEN; ++i) {
        const char want = VERSION_NAME_SHAPE[i];
        const bool ok = want == 'd' ? name[i] >= '0' && name[i] <= '9' : name[i] == want;
        if (!ok) return false;
    }
    return true;
}

int three_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 100 + (s[at + 1] - '0') * 10 + (s[at + 2] - '0');
}

// ---- Scan ----------------------------------------------------------------

// A name the pattern accepts, as the listing gave it, with its number and
// its version file's size: all a record needs, in a few plain bytes.
struct Found {
    int num = 0;
    std::uint64_t size = 0;
    char name[NAME_LEN];
    std::string_view name_view() const { return {name, NAME_LEN}; }
};

// Size of <name>/MAIN_FILENAME inside the open folder; 0 unless a regular file.
std::uint64_t version_file_size(int dir_fd, std::string_view name) {
    static constexpr std::string_view SUFFIX = "/zephlorin.pyw";
    static_assert(SUFFIX.substr(1) == std::string_view(MAIN_FILENAME));
    char rel[NAME_LEN + SUFFIX.size() + 1];
    std::memcpy(rel, name.data(), NAME_LEN);
    std::memcpy(rel + NAME_LEN, SUFFIX.data(), SUFFIX.size());
    rel[NAME_LEN + SUFFIX.size()] = '\0';
    return regular_file_size_at(dir_fd, rel).value_or(0);
}

// Every name the pattern accepts, in listing order, each sized relative to
// the open folder: the system calls a scan needs and little else.
std::vector<Found> find_versions(int dir_fd, std::size_t expected, std::error_code& ec) {
    std::vector<Found> found;
    found.reserve(expected);
    ec = for_each_name(dir_fd, [&](std::string_view name) {
        if (!has_version_shape(name)) return;
        Found& f = found.emplace_back();
        std::memcpy(f.name, name.data(), NAME_LEN);
        f.num = three_digits(name, 1);
        f.size = version_file_size(dir_fd, name);
    });
    return found;
}

// Highest number first; equal numbers in ascending byte order of the name.
// Names in one folder are unique, so this gives the same order as a name
// sort followed by a stable sort on the number.
void sort_newest_first(std::vector<Found>& found) {
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.num != b.num) return a.num > b.num;
        return std::memcmp(a.name, b.name, NAME_LEN) < 0;  // bytes as unsigned
    });
}

}  // namespace

std::optional<std::pair<int, std::string>> parse_version_folder(const std::string& name) {
    if (!has_version_shape(name)) return std::nullopt;
    return std::make_pair(three_digits(name, 1), name.substr(DATE_TIME_AT));
}

std::string make_version_folder_name(int num, const std::tm& dt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "v%03d_%04d-%02d-%02d_%02d-%02d", num, dt.tm_year + 1900,
                  dt.tm_mon + 1, dt.tm_mday, dt.tm_hour, dt.tm_min);
    return buf;
}

void scan_versions(const std::string& versions_dir, std::vector<VersionEntry>& entries, std::error_code& ec) {
    UniqueFd dir = open_dir_to_list(versions_dir, ec);
    // Missing, or a path through a file, is simply "no versions"; other
    // reasons, such as a folder we may not read, are worth reporting.
    if (names_nothing(ec)) ec.clear();
    std::vector<Found> found = dir ? find_versions(dir.get(), entries.size(), ec) : std::vector<Found>{};
    if (ec) found.clear();
    // Sorted while the records are a few plain bytes each, then written into
    // the records already there, whose strings keep their room from the
    // last scan: a rescan allocates nothing when the folder has not grown.
    sort_newest_first(found);
    entries.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        VersionEntry& v = entries[i];
        v.name.assign(found[i].name_view());
        v.num = found[i].num;
        v.dt_str.assign(v.name, DATE_TIME_AT);
        v.path.assign(versions_dir);
        if (!versions_dir.empty() && versions_dir.back() != '/') v.path += '/';
        v.path += v.name;
        v.pyw_path.assign(v.path).append("/").append(MAIN_FILENAME);
        v.size = found[i].size;
    }
}

std::vector<VersionEntry> scan_versions(const std::string& versions_dir, std::error_code& ec) {
    std::vector<VersionEntry> entries;
    scan_versions(versions_dir, entries, ec);
    return entries;
}

std::vector<VersionEntry> scan_versions(const std::string& versions_dir) {
    std::error_code ignored;
    return scan_versions(versions_dir, ignored);
}
