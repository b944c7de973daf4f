// Version folder names and the scan of the versions folder. A scan lists the
// folder once, keeps the names the pattern accepts, sizes each version file
// with one stat relative to the open folder, and orders the records highest
// number first.
#include "store/version_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// ---- Names ---------------------------------------------------------------

// Every name the pattern accepts is 21 ASCII characters starting with 'v'.

int three_digits(const std::string& s, std::size_t at) {
    return (s[at] - '0') * 100 + (s[at + 1] - '0') * 10 + (s[at + 2] - '0');
}

// ---- Scan ----------------------------------------------------------------

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Size of <name>/MAIN_FILENAME inside the open folder; 0 unless a regular file.
std::uint64_t version_file_size(int dir_fd, const std::string& name) {
    char rel[64];  // a matching name is 21 bytes, so this always fits
    std::snprintf(rel, sizeof rel, "%s/%s", name.c_str(), MAIN_FILENAME);
    struct stat st;
    if (::fstatat(dir_fd, rel, &st, 0) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// A record for every name the pattern accepts, in listing order. Names are
// parsed once and sized relative to the open folder, which keeps a scan of
// a thousand versions to little more than the system calls it needs.
std::vector<VersionEntry> list_entries(const std::string& versions_dir, DIR* dir, std::error_code& ec) {
    std::vector<VersionEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;
        std::string name = e->d_name;
        auto parsed = parse_version_folder(name);
        if (!parsed) continue;
        VersionEntry& v = entries.emplace_back();
        v.num = parsed->first;
        v.dt_str = std::move(parsed->second);
        v.path = join_path(versions_dir, name);
        v.pyw_path = join_path(v.path, MAIN_FILENAME);
        v.size = version_file_size(::dirfd(dir), name);
        v.name = std::move(name);
    }
    if (errno != 0) ec = last_error();
    return entries;
}

// Highest number first; equal numbers in ascending byte order of the name.
// Names in one folder are unique, so this gives the same order as a name
// sort followed by a stable sort on the number.
bool newer_first(const VersionEntry& a, const VersionEntry& b) {
    if (a.num != b.num) return a.num > b.num;
    return a.name < b.name;  // char_traits<char> compares bytes as unsigned
}

}  // namespace

std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    // One allocation: a scan joins two paths for each of up to 999 versions.
    std::string joined;
    joined.reserve(base.size() + 1 + name.size());
    joined.append(base);
    if (base.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

// The shape VERSION_RE describes, one character class per position: 'd' is
// an ASCII digit, every other character stands for itself. Checking it
// directly keeps a scan of thousands of names cheap; the fuzz target for the
// name parser holds it to VERSION_RE.
namespace {

constexpr std::string_view VERSION_NAME_SHAPE = "vddd_dddd-dd-dd_dd-dd";

bool has_version_shape(const std::string& name) {
    if (name.size() != VERSION_NAME_SHAPE.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char want = VERSION_NAME_SHAPE[i];
        const bool ok = want == 'd' ? name[i] >= '0' && name[i] <= '9' : name[i] == want;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<std::pair<int, std::string>> parse_version_folder(const std::string& name) {
    if (!has_version_shape(name)) return std::nullopt;
    return std::make_pair(three_digits(name, 1), name.substr(5));
}

std::string make_version_folder_name(int num, const std::tm& dt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "v%03d_%04d-%02d-%02d_%02d-%02d", num, dt.tm_year + 1900,
                  dt.tm_mon + 1, dt.tm_mday, dt.tm_hour, dt.tm_min);
    return buf;
}

std::vector<VersionEntry> scan_versions(const std::string& versions_dir, std::error_code& ec) {
    ec.clear();
    struct stat st;
    if (::stat(versions_dir.c_str(), &st) != 0) {
        // Missing (or a path through a file) is simply "no versions"; other
        // reasons, such as a folder we may not search, are worth reporting.
        if (errno != ENOENT && errno != ENOTDIR) ec = last_error();
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return {};
    DirPtr dir(::opendir(versions_dir.c_str()));
    if (!dir) {
        ec = last_error();
        return {};
    }
    auto entries = list_entries(versions_dir, dir.get(), ec);
    if (ec) return {};
    std::sort(entries.begin(), entries.end(), newer_first);
    return entries;
}

std::vector<VersionEntry> scan_versions(const std::string& versions_dir) {
    std::error_code ignored;
    return scan_versions(versions_dir, ignored);
}
