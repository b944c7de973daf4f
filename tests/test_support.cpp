// Temporary folders and whole-file helpers for the test programs.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Gives the owner rwx on every folder below path (links are not followed),
// so remove_all can enter and empty each one.
void make_tree_removable(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path, ec)) make_tree_removable(e.path().string());
}

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/vc_test_XXXXXX";
    if (!::mkdtemp(tmpl)) fail("mkdtemp", tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    make_tree_removable(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

CurrentDir::CurrentDir(const std::string& dir) : saved_(fs::current_path().string()) {
    if (::chdir(dir.c_str()) != 0) fail("cannot enter", dir);
}

CurrentDir::~CurrentDir() { (void)::chdir(saved_.c_str()); }

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create", path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) fail("cannot write", path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open", path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read", path);
    return data;
}

void make_dirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw std::runtime_error("cannot create folder " + path + ": " + ec.message());
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat lstat_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) fail("cannot lstat", path);
    return st;
}

void set_times(const std::string& path, struct timespec atime, struct timespec mtime) {
    const struct timespec times[2] = {atime, mtime};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail("cannot set times of", path);
}

bool running_as_root() { return ::geteuid() == 0; }

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
