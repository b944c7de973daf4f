// Path text: splitting, joining and relating paths as the user gave them,
// without asking the file system. Paths are never made canonical here: a
// relative path stays relative, and "" stands for the working directory.
#pragma once

#include <string>

// base and name with one '/' between them; an empty base gives name alone.
std::string join_path(const std::string& base, const std::string& name);
// The path without its last component: "a/b" -> "a", "/b" -> "/", "b" -> "".
std::string dir_part(const std::string& path);
// The last component: "a/b" -> "b", "b" -> "b", "a/" -> "".
std::string base_name(const std::string& path);
// The path without the slashes at its end; "/" stays "/".
std::string strip_trailing_slashes(const std::string& path);
// The folder above base: the root stays the root, and "" (the working
// directory) and a base ending in "." or ".." go up with "..".
std::string parent_dir(const std::string& base);
// The path from the root: a relative path joined to the working directory,
// nothing else changed (a ".." after a link must stay as it is).
std::string absolute_path(const std::string& path);
// path as seen from the folder base ("" is the working directory), worked
// out on the text alone; path itself when there is no such form.
std::string relative_path(const std::string& path, const std::string& base);
