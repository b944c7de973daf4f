// Version folder names, the scan of the versions folder and the preview
// reader. A scan lists the folder once, keeps the names the pattern accepts,
// sizes each version file with one stat relative to the open folder, and
// orders the records highest number first. The preview reader pulls the file
// in chunks, cuts lines on the raw bytes (CR and LF are never part of a
// multi-byte UTF-8 sequence) and decodes each finished line on its own.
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

// ---- Preview: UTF-8 decoding ---------------------------------------------

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Allowed range of the second byte after a lead byte; the third and fourth
// bytes are always 80..BF. Returns the sequence length, 0 for a bad lead.
int lead_info(unsigned char b, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (in_range(b, 0xC2, 0xDF)) return 2;
    if (b == 0xE0) lo = 0xA0;        // no overlong 3-byte forms
    if (b == 0xED) hi = 0x9F;        // no surrogates
    if (in_range(b, 0xE0, 0xEF)) return 3;
    if (b == 0xF0) lo = 0x90;        // no overlong 4-byte forms
    if (b == 0xF4) hi = 0x8F;        // nothing above U+10FFFF
    if (in_range(b, 0xF0, 0xF4)) return 4;
    return 0;
}

// Length of the valid sequence at p, or, negated, the length of the maximal
// ill-formed subpart to replace by one U+FFFD (always at least 1).
int sequence_at(const unsigned char* p, const unsigned char* end) {
    unsigned char lo, hi;
    int len = lead_info(p[0], lo, hi);
    if (len == 0) return -1;
    int i = 1;
    for (; i < len && p + i < end; ++i) {
        if (!in_range(p[i], lo, hi)) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return i == len ? len : -i;
}

// Bytes from p up to the first non-ASCII byte, eight at a time where possible.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

std::string decode_utf8(const char* data, std::size_t len) {
    auto p = reinterpret_cast<const unsigned char*>(data);
    const auto end = p + len;
    std::string out;
    out.reserve(len);
    while (p < end) {
        auto run_end = skip_ascii(p, end);
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run_end - p));
        p = run_end;
        if (p == end) break;
        int s = sequence_at(p, end);
        if (s > 0) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(s));
        } else {
            out.append(REPLACEMENT);
            s = -s;
        }
        p += s;
    }
    return out;
}

// ---- Preview: line splitting ---------------------------------------------

constexpr std::size_t PREVIEW_CHUNK = 64 * 1024;

// Collects lines from raw byte chunks. A CR ends its line at once; an LF
// right after it (even in the next chunk) is then swallowed as part of it.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t want) : want_(want) {}

    bool full() const { return lines_.size() >= want_; }

    void feed(const char* p, std::size_t len) {
        const char* end = p + len;
        if (p < end && after_cr_ && *p == '\n') ++p;
        after_cr_ = false;
        // Next LF and next CR are each searched again only once passed, so a
        // chunk is scanned a bounded number of times whatever its line ends.
        const char* lf = find(p, end, '\n');
        const char* cr = find(p, end, '\r');
        while (p < end && !full()) {
            const char* brk = std::min(lf, cr);
            if (brk == end) {
                open_.append(p, end);
                return;
            }
            end_line(p, brk);
            p = brk + 1;
            if (*brk == '\r') {
                if (p == end) after_cr_ = true;
                else if (*p == '\n') ++p;
            }
            if (lf < p) lf = find(p, end, '\n');
            if (cr < p) cr = find(p, end, '\r');
        }
    }

    // End of input (or of the read budget): a line still open is a line.
    std::vector<std::string> finish() {
        if (!open_.empty() && !full()) lines_.push_back(decode_utf8(open_.data(), open_.size()));
        return std::move(lines_);
    }

private:
    static const char* find(const char* p, const char* end, char c) {
        auto hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
        return hit ? static_cast<const char*>(hit) : end;
    }

    void end_line(const char* p, const char* brk) {
        if (open_.empty()) {
            lines_.push_back(decode_utf8(p, static_cast<std::size_t>(brk - p)));
            return;
        }
        open_.append(p, brk);
        lines_.push_back(decode_utf8(open_.data(), open_.size()));
        open_.clear();
    }

    std::size_t want_;
    std::vector<std::string> lines_;
    std::string open_;        // raw bytes of the line not yet ended
    bool after_cr_ = false;   // the previous chunk ended with CR
};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads into buf, retrying after a signal; -1 on failure.
ssize_t read_some(int fd, char* buf, std::size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

const std::regex& VERSION_RE() {
    static const std::regex re(R"(^v(\d{3})_(\d{4}-\d{2}-\d{2}_\d{2}-\d{2})$)");
    return re;
}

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

std::vector<std::string> read_preview_lines(const std::string& pyw_path, int n) {
    if (n <= 0) return {};
    // O_NONBLOCK keeps a FIFO without a writer from stalling the frame.
    FdCloser file{::open(pyw_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return {PREVIEW_UNREADABLE};
    std::vector<char> buf(PREVIEW_CHUNK);
    LineSplitter lines(static_cast<std::size_t>(n));
    std::size_t budget = PREVIEW_READ_LIMIT;
    while (budget > 0 && !lines.full()) {
        ssize_t got = read_some(file.fd, buf.data(), std::min(budget, buf.size()));
        if (got < 0) return {PREVIEW_UNREADABLE};  // also a directory: EISDIR
        if (got == 0) break;
        lines.feed(buf.data(), static_cast<std::size_t>(got));
        budget -= static_cast<std::size_t>(got);
    }
    return lines.finish();
}
