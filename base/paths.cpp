/*
 * Path helpers that work on the text of a path, touching the file system only to read the current
 * directory. They treat "/" as the only separator, and relative_path builds on absolute_path and
 * the trimming helpers.
 */
#include "base/paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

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

std::string strip_trailing_slashes(const std::string& path) {
    auto last = path.find_last_not_of('/');
    // All slashes, as in "///", keep the root "/"; an empty path stays empty.
    if (last == std::string::npos) return path.empty() ? path : "/";
    return path.substr(0, last + 1);
}

std::string dir_part(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // "/x" gives "/" and "x" gives "".
    return strip_trailing_slashes(path.substr(0, slash + 1));
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_dir(const std::string& base) {
    if (base.empty()) return "..";
    std::string trimmed = strip_trailing_slashes(base);
    if (trimmed == "/") return trimmed;
    std::string last = base_name(trimmed);
    // Going up from "." or ".." appends another "..", since cutting it off would go down: "../.."
    // becomes "../../..".
    if (last == "." || last == "..") return join_path(trimmed, "..");
    return dir_part(trimmed);
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // If the current directory cannot be read, the path comes back as it was, still relative.
    return ec ? path : join_path(cwd.string(), path);
}

namespace {

// The absolute form with "." and ".." worked out on the text, without a
// trailing separator.
fs::path normal_absolute(const std::string& path) {
    std::string text = fs::path(absolute_path(path.empty() ? "." : path)).lexically_normal().string();
    return strip_trailing_slashes(text);
}

}  // namespace

std::string relative_path(const std::string& path, const std::string& base) {
    fs::path rel = normal_absolute(path).lexically_relative(normal_absolute(base));
    // When no relative form exists, the path comes back as given.
    return rel.empty() ? path : rel.string();
}
