// Fuzz target: the preview reader over arbitrary bytes. The first input byte
// picks the line count n, the second where the rest lands in the file: as is,
// just before a 64 KiB read boundary, past a megabyte of one long line,
// repeated past a megabyte, or after a hole of 128 KiB that the file system
// does not hold; the third picks how many characters of each line are kept
// and how many bytes one update may read. The file is a temporary one,
// already unlinked, read through /proc/self/fd.
//
// The reader runs update after update until its scan is complete. A line,
// once shown, must never change, and the final lines must equal what the
// model below derives from the whole content: at most n lines cut at LF,
// CR LF or CR, each with its maximal ill-formed parts replaced, then cut to
// the kept number of characters.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "store/preview.h"

namespace {

constexpr std::size_t READ_BOUNDARY = 64 * 1024;
constexpr std::size_t LONG_LINE = 1024 * 1024;
constexpr std::size_t HOLE = 128 * 1024;

constexpr std::size_t KEPT_CHARS[] = {WHOLE_LINES, 0, 1, 2, 3, 5, 8, 70};
constexpr std::size_t BUDGETS[] = {NO_READ_BOUND, 1, 2, 3, 7, 64, 4096, 65535, 256 * 1024};

int file_fd = -1;
std::string file_path;

void write_at(const std::string& bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(file_fd, bytes.data() + done, bytes.size() - done,
                             at + static_cast<off_t>(done));
        if (n <= 0) fuzz_fail("pwrite failed");
        done += static_cast<std::size_t>(n);
    }
}

// The file's content as the reader will see it (holes read as zero bytes).
// Half of the layouts keep the bytes as they are: small files run fastest.
std::string write_file_content(std::uint8_t layout, std::string_view rest) {
    if (::ftruncate(file_fd, 0) != 0) fuzz_fail("ftruncate failed");
    std::string content;
    if (!rest.empty()) {
        // How far before the boundary the rest starts: 0..255 bytes.
        const std::size_t early = static_cast<unsigned char>(rest[0]);
        auto after_filler = [&](std::size_t boundary) {
            return std::string(boundary - early, 'a') + std::string(rest.substr(1));
        };
        switch (layout % 8) {
        case 4:
            content = after_filler(READ_BOUNDARY);
            break;
        case 5:
            content = after_filler(LONG_LINE);
            break;
        case 6:
            while (content.size() <= LONG_LINE + READ_BOUNDARY) content.append(rest);
            break;
        case 7: {
            // The rest after a hole, its first byte before the hole.
            write_at(std::string(rest.substr(0, 1)), 0);
            write_at(std::string(rest.substr(1)), static_cast<off_t>(HOLE));
            if (::ftruncate(file_fd, static_cast<off_t>(HOLE + rest.size() - 1)) != 0)
                fuzz_fail("ftruncate failed");
            return std::string(rest.substr(0, 1)) + std::string(HOLE - 1, '\0') +
                   std::string(rest.substr(1));
        }
        default:
            content = std::string(rest);
        }
    }
    write_at(content, 0);
    return content;
}

// Where the first CR or LF from `from` on is, or npos.
std::size_t next_break(std::string_view s, std::size_t from) {
    return std::min(s.find('\r', from), s.find('\n', from));
}

// The first `chars` characters of valid UTF-8.
std::string first_chars(std::string s, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == chars) {
            s.resize(i);
            break;
        }
    return s;
}

// The lines the reader must show for this content.
std::vector<std::string> expected_lines(std::string_view bytes, int n, std::size_t chars) {
    std::vector<std::string> lines;
    if (n <= 0) return lines;
    const auto want = static_cast<std::size_t>(n);
    std::size_t start = 0;
    while (lines.size() < want) {
        const std::size_t cut = next_break(bytes, start);
        if (cut == std::string_view::npos) break;
        lines.push_back(first_chars(utf8_with_replacements(bytes.substr(start, cut - start)), chars));
        start = cut + 1;
        if (bytes[cut] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    if (start < bytes.size() && lines.size() < want)
        lines.push_back(first_chars(utf8_with_replacements(bytes.substr(start)), chars));
    return lines;
}

std::string describe(const std::vector<std::string>& lines) {
    std::string out = std::to_string(lines.size()) + " lines:";
    for (const std::string& l : lines) out += "\n  [" + escaped(l.substr(0, 200)) + "]";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vc_fuzz_preview_XXXXXX";
    file_fd = ::mkstemp(tmpl.data());
    if (file_fd < 0) fuzz_fail("mkstemp failed in " + tmpl);
    ::unlink(tmpl.c_str());
    file_path = "/proc/self/fd/" + std::to_string(file_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int n = data[0] % 26 - 2;  // -2..23; the tool asks for 20
    const std::size_t chars = KEPT_CHARS[data[2] % 8];
    std::size_t budget = BUDGETS[(data[2] / 8) % 9];
    const std::string content =
        write_file_content(data[1], std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
    // Small reads of a large file would only make the run slow; small files
    // keep every share, down to a byte a read.
    if (content.size() > READ_BOUNDARY) budget = std::max(budget, content.size() / 64);

    PreviewReader reader(n, chars, budget);
    std::vector<std::string> shown;
    const std::size_t most_updates = (budget ? content.size() / budget : 0) + 4;
    // Comparing every shown line after every update is cheap for small files;
    // for large ones (lines of a megabyte) the lengths are compared instead.
    const bool compare_whole = content.size() <= READ_BOUNDARY;
    for (std::size_t u = 0; u < most_updates && !reader.complete(); ++u) {
        reader.update(file_path);
        const std::vector<std::string>& now = reader.lines();
        bool same = now.size() >= shown.size();
        for (std::size_t i = 0; same && i < shown.size(); ++i)
            same = compare_whole ? now[i] == shown[i] : now[i].size() == shown[i].size();
        if (!same) fuzz_fail("a shown line changed: was " + describe(shown) + "\nnow " + describe(now));
        shown.insert(shown.end(), now.begin() + static_cast<std::ptrdiff_t>(shown.size()), now.end());
    }
    shown = reader.lines();
    if (!reader.complete()) fuzz_fail("scan not complete after " + std::to_string(most_updates) + " updates");

    for (const std::string& line : shown) {
        if (!is_valid_utf8(line)) fuzz_fail("invalid UTF-8 in " + describe(shown));
        if (next_break(line, 0) != std::string::npos)
            fuzz_fail("line break inside a line: " + describe(shown));
    }
    const std::vector<std::string> expected = expected_lines(content, n, chars);
    if (shown != expected)
        fuzz_fail("n = " + std::to_string(n) + ", chars = " + std::to_string(chars) + ", read " +
                  describe(shown) + "\nexpected " + describe(expected));
    return 0;
}
