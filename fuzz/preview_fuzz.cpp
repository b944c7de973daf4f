// Fuzz target: the preview reader over arbitrary bytes. The first input byte
// picks the line count n, the second where the rest lands in the file: as
// is, just before a 64 KiB read boundary, just before the 1 MiB read limit
// (the gap filled by one long line), or repeated past that limit. The file is
// a temporary one, already unlinked, read through /proc/self/fd.
//
// The result must have at most n lines, each valid UTF-8 without CR or LF,
// and must equal what the model below derives from the first 1 MiB: lines cut
// at LF, CR LF or CR, each with its maximal ill-formed parts replaced.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "store/version_folders.h"

namespace {

constexpr std::size_t READ_BOUNDARY = 64 * 1024;

int file_fd = -1;
std::string file_path;

void replace_file_content(const std::string& bytes) {
    if (::ftruncate(file_fd, 0) != 0) fuzz_fail("ftruncate failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(file_fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(done));
        if (n <= 0) fuzz_fail("pwrite failed");
        done += static_cast<std::size_t>(n);
    }
}

// The file the input describes (see the top of this file). Half of the
// layouts keep the bytes as they are: small files run fastest.
std::string file_content(std::uint8_t layout, std::string_view rest) {
    if (rest.empty()) return {};
    // How far before the boundary the rest starts: 0..255 bytes.
    const std::size_t early = static_cast<unsigned char>(rest[0]);
    auto after_filler = [&](std::size_t boundary) {
        return std::string(boundary - early, 'a') + std::string(rest.substr(1));
    };
    switch (layout % 8) {
    case 4:
        return after_filler(READ_BOUNDARY);
    case 5:
        return after_filler(2 * READ_BOUNDARY);
    case 6:
        return after_filler(PREVIEW_READ_LIMIT);
    case 7: {
        std::string s;
        while (s.size() <= PREVIEW_READ_LIMIT + READ_BOUNDARY) s.append(rest);
        return s;
    }
    default:
        return std::string(rest);
    }
}

// Where the first CR or LF from `from` on is, or npos.
std::size_t next_break(std::string_view s, std::size_t from) {
    return std::min(s.find('\r', from), s.find('\n', from));
}

// The lines the reader must return for this content.
std::vector<std::string> expected_lines(std::string_view bytes, int n) {
    std::vector<std::string> lines;
    if (n <= 0) return lines;
    const auto want = static_cast<std::size_t>(n);
    bytes = bytes.substr(0, PREVIEW_READ_LIMIT);
    std::size_t start = 0;
    while (lines.size() < want) {
        const std::size_t cut = next_break(bytes, start);
        if (cut == std::string_view::npos) break;
        lines.push_back(utf8_with_replacements(bytes.substr(start, cut - start)));
        start = cut + 1;
        if (bytes[cut] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    if (start < bytes.size() && lines.size() < want)
        lines.push_back(utf8_with_replacements(bytes.substr(start)));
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
    if (size < 2) return 0;
    const int n = data[0] % 26 - 2;  // -2..23; the tool asks for 20
    const std::string content =
        file_content(data[1], std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    replace_file_content(content);

    const std::vector<std::string> lines = read_preview_lines(file_path, n);

    if (static_cast<int>(lines.size()) > std::max(n, 0))
        fuzz_fail("more than " + std::to_string(n) + " lines: " + describe(lines));
    for (const std::string& line : lines) {
        if (!is_valid_utf8(line)) fuzz_fail("invalid UTF-8 in " + describe(lines));
        if (next_break(line, 0) != std::string::npos)
            fuzz_fail("line break inside a line: " + describe(lines));
    }
    const std::vector<std::string> expected = expected_lines(content, n);
    if (lines != expected)
        fuzz_fail("n = " + std::to_string(n) + ", read " + describe(lines) + "\nexpected " +
                  describe(expected));
    return 0;
}
