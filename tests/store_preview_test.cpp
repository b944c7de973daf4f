// The preview reader on real files in a fresh temporary folder per test: line
// ends and UTF-8 decoding, the line count, failures and sources that are not
// regular files, lines of any length cut to what the panel shows, the scan
// spread over updates, and a file that changes while it is shown.
#include "store/preview.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD as UTF-8
constexpr std::size_t MiB = 1024 * 1024;
// What the details panel asks for: characters shown per line, bytes read per frame.
constexpr std::size_t SHOWN = 70;
constexpr std::size_t FRAME_BYTES = 256 * 1024;

// The first n characters of valid UTF-8.
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
    return s;
}

Lines first_chars(const Lines& lines, std::size_t n) {
    Lines cut;
    for (const std::string& l : lines) cut.push_back(first_chars(l, n));
    return cut;
}

// Runs updates until the scan is complete, checking on the way that a line
// once shown never changes and that lines only ever come after it. Returns
// the final lines and, through updates, how many it took.
Lines read_in_updates(const std::string& path, std::size_t max_chars, std::size_t budget,
                      int* updates = nullptr, int max_updates = 100000) {
    PreviewReader reader(20, max_chars, budget);
    Lines seen;
    int n = 0;
    while (!reader.complete() && n < max_updates) {
        reader.update(path);
        ++n;
        const Lines& now = reader.lines();
        EXPECT_GE(now.size(), seen.size()) << "update " << n;
        for (std::size_t i = 0; i < std::min(now.size(), seen.size()); ++i)
            EXPECT_EQ(now[i], seen[i]) << "line " << i + 1 << " changed in update " << n;
        seen = now;
    }
    EXPECT_TRUE(reader.complete()) << "not complete after " << n << " updates";
    if (updates) *updates = n;
    return reader.lines();
}

// A file of `size` bytes that holds `head` at its start and `tail` at its
// end, with a hole between them that the disk does not hold.
void write_sparse(const std::string& path, const std::string& head, off_t size,
                  const std::string& tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(tail.size())), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

// ---- Splitting and decoding --------------------------------------------------

struct PreviewCase {
    const char* label;
    std::string bytes;
    Lines expected;
};
void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.label; }

class PreviewOfFile : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewOfFile, GivesTheDecodedLines) {
    TempDir tmp;
    write_file(tmp / "f.pyw", GetParam().bytes);
    EXPECT_EQ(read_preview_lines(tmp / "f.pyw"), GetParam().expected);
    // Read a byte at a time, the lines come out the same.
    EXPECT_EQ(read_in_updates(tmp / "f.pyw", WHOLE_LINES, 1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, PreviewOfFile,
    ::testing::Values(
        PreviewCase{"empty_file", "", {}},
        PreviewCase{"no_line_end", "abc", {"abc"}},
        PreviewCase{"lf", "a\nb\nc", {"a", "b", "c"}},
        PreviewCase{"final_lf_adds_nothing", "a\nb\n", {"a", "b"}},
        PreviewCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
        PreviewCase{"lone_cr", "a\rb\r", {"a", "b"}},
        PreviewCase{"cr_then_crlf", "a\r\r\nb", {"a", "", "b"}},
        PreviewCase{"lf_then_cr", "a\n\rb", {"a", "", "b"}},
        PreviewCase{"two_line_ends", "a\n\nb", {"a", "", "b"}},
        PreviewCase{"only_line_ends", "\n\r\n\r", {"", "", ""}},
        PreviewCase{"trailing_blanks_kept", "a \t\nb  ", {"a \t", "b  "}},
        PreviewCase{"form_feed_and_separators_stay",
                    "a\fb\vc\xE2\x80\xA8" "d\xC2\x85" "e\n",
                    {"a\fb\vc\xE2\x80\xA8" "d\xC2\x85" "e"}},
        PreviewCase{"nul_and_controls_stay", std::string("a\0b\x01\n", 5), {std::string("a\0b\x01", 4)}},
        PreviewCase{"bom_kept", "\xEF\xBB\xBFprint()\n", {"\xEF\xBB\xBFprint()"}},
        PreviewCase{"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n",
                    {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Each row is one line; the expected text follows the rule of one U+FFFD per
// maximal ill-formed subpart (Unicode Standard, chapter 3, "U+FFFD
// Substitution of Maximal Subparts").
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, PreviewOfFile,
    ::testing::Values(
        PreviewCase{"lone_continuation", "a\x80z", {"a" + R + "z"}},
        PreviewCase{"two_continuations", "\x80\xBF", {R + R}},
        PreviewCase{"c0_c1_leads", "\xC0\xAF\xC1\xBF", {R + R + R + R}},
        PreviewCase{"f5_to_ff", "\xF5\xF8\xFE\xFF", {R + R + R + R}},
        PreviewCase{"two_byte_cut_at_end", "a\xC2", {"a" + R}},
        PreviewCase{"two_byte_then_ascii", "\xC2" "A", {R + "A"}},
        PreviewCase{"three_byte_missing_last", "\xE2\x82z", {R + "z"}},
        PreviewCase{"three_byte_cut_at_end", "\xE2\x82", {R}},
        PreviewCase{"e0_overlong", "\xE0\x80\x80", {R + R + R}},
        PreviewCase{"e0_valid_start_cut", "\xE0\xA0z", {R + "z"}},
        PreviewCase{"surrogate", "\xED\xA0\x80", {R + R + R}},
        PreviewCase{"last_before_surrogates", "\xED\x9F\xBF", {"\xED\x9F\xBF"}},
        PreviewCase{"f0_overlong", "\xF0\x80", {R + R}},
        PreviewCase{"four_byte_missing_last", "\xF0\x90\x80z", {R + "z"}},
        PreviewCase{"above_10ffff", "\xF4\x90\x80\x80", {R + R + R + R}},
        PreviewCase{"highest_code_point", "\xF4\x8F\xBF\xBF", {"\xF4\x8F\xBF\xBF"}},
        PreviewCase{"lead_then_lead", "\xE2\xE2\x82\xAC", {R + "\xE2\x82\xAC"}},
        PreviewCase{"unicode_table_3_8",
                    "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                    {"a" + R + R + R + "b" + R + "c" + R + R + "d"}},
        PreviewCase{"line_end_cuts_a_sequence", "\xE2\x82\r\x82\xAC\n", {R, R + R}},
        PreviewCase{"latin1_text", "caf\xE9 cr\xE8me\n", {"caf" + R + " cr" + R + "me"}}),
    [](const auto& info) { return std::string(info.param.label); });

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

Lines numbered(int from, int to) {
    Lines lines;
    for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST(PreviewLineCount, TakesAtMostNLines) {
    TempDir tmp;
    write_file(tmp / "25.pyw", numbered_lines(25));
    write_file(tmp / "3.pyw", numbered_lines(3));
    EXPECT_EQ(read_preview_lines(tmp / "25.pyw"), numbered(1, 20));
    EXPECT_EQ(read_preview_lines(tmp / "3.pyw"), numbered(1, 3));
    EXPECT_EQ(read_preview_lines(tmp / "25.pyw", 5), numbered(1, 5));
    EXPECT_EQ(read_preview_lines(tmp / "25.pyw", 100), numbered(1, 25));
    EXPECT_TRUE(read_preview_lines(tmp / "25.pyw", 0).empty());
    EXPECT_TRUE(read_preview_lines(tmp / "25.pyw", -3).empty());
}

// Line ends and multi-byte characters that straddle every likely read-chunk
// boundary must come out as if the file had been read in one piece.
TEST(PreviewChunkBoundaries, SplitSequencesAreJoined) {
    TempDir tmp;
    for (std::size_t power = 4096; power <= 256 * 1024; power *= 2) {
        for (std::size_t k = power - 3; k <= power + 1; ++k) {
            const std::string pad(k, 'x');
            write_file(tmp / "crlf", pad + "\r\nnext\r\nlast");
            EXPECT_EQ(read_preview_lines(tmp / "crlf"), (Lines{pad, "next", "last"})) << "CRLF after " << k;
            write_file(tmp / "euro", pad + "\xE2\x82\xAC\xF0\x9F\x98\x80\nnext");
            EXPECT_EQ(read_preview_lines(tmp / "euro"), (Lines{pad + "\xE2\x82\xAC\xF0\x9F\x98\x80", "next"}))
                << "multi-byte after " << k;
            write_file(tmp / "bad", pad + "\xE2\x82\n");
            EXPECT_EQ(read_preview_lines(tmp / "bad"), (Lines{pad + R})) << "cut sequence after " << k;
        }
    }
}

// ---- Failures and sources that are not regular files ---------------------------

TEST(PreviewFailure, GivesOneFixedLine) {
    TempDir tmp;
    make_dirs(tmp / "folder");
    write_file(tmp / "file", "x");
    ASSERT_EQ(::symlink("/dev/zero", (tmp / "zero").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "folder").c_str(), (tmp / "folder_link").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "gone").c_str(), (tmp / "dangling").c_str()), 0);
    const Lines unreadable{"<could not read file>"};
    for (const char* name : {"missing", "folder", "file/below", "zero", "folder_link", "dangling"})
        EXPECT_EQ(read_preview_lines(tmp / name, 20, SHOWN), unreadable) << name;
}

TEST(PreviewFailure, UnreadableFileGivesOneFixedLine) {
    TempDir tmp;
    write_file(tmp / "f.pyw", "secret\n");
    chown_tree(tmp.path());
    ASSERT_EQ(::chmod((tmp / "f.pyw").c_str(), 0), 0);
    EXPECT_EQ(as_nobody([&] {
                  Lines lines = read_preview_lines(tmp / "f.pyw");
                  return lines.size() == 1 ? lines[0] : "lines: " + std::to_string(lines.size());
              }),
              "<could not read file>");
}

// A FIFO is never opened: a read would block without a writer and would take
// the data meant for its reader when there is one.
TEST(PreviewFailure, FifoIsNeitherWaitedForNorRead) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((tmp / "fifo").c_str(), (tmp / "f.pyw").c_str()), 0);
    const Lines unreadable{"<could not read file>"};
    EXPECT_EQ(read_preview_lines(tmp / "f.pyw", 20, SHOWN), unreadable);  // no writer: no wait

    const int fd = ::open((tmp / "fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data\n", 5), 5);
    EXPECT_EQ(read_preview_lines(tmp / "f.pyw", 20, SHOWN), unreadable);
    char got[8] = {};
    EXPECT_EQ(::read(fd, got, sizeof got), 5);
    EXPECT_STREQ(got, "data\n");
    ::close(fd);
}

// ---- Lines of any length ---------------------------------------------------------

// A line of any length is whole, and the lines after it are all there: what
// a read bounded at 1 MiB used to lose.
struct LongLineCase {
    const char* label;
    std::string bytes;
    Lines expected;  // whole lines
};
void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.label; }

class PreviewOfLongLines : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(PreviewOfLongLines, AreWholeAndHideNothing) {
    TempDir tmp;
    write_file(tmp / "f.pyw", GetParam().bytes);
    const Lines& whole = GetParam().expected;
    EXPECT_EQ(read_preview_lines(tmp / "f.pyw"), whole);
    // As the panel reads it, a frame's share at a time: the same lines, cut.
    EXPECT_EQ(read_in_updates(tmp / "f.pyw", SHOWN, FRAME_BYTES), first_chars(whole, SHOWN));
}

std::string xs(std::size_t n) { return std::string(n, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    Lines, PreviewOfLongLines,
    ::testing::Values(
        LongLineCase{"two_megabyte_first_line", xs(2 * MiB) + "\ntwo\nthree\n", {xs(2 * MiB), "two", "three"}},
        LongLineCase{"line_end_past_one_mebibyte", xs(MiB + 10) + "\nnext\n", {xs(MiB + 10), "next"}},
        LongLineCase{"crlf_at_one_mebibyte", xs(MiB - 1) + "\r\nnext", {xs(MiB - 1), "next"}},
        LongLineCase{"character_across_one_mebibyte", xs(MiB - 2) + "\xE2\x82\xAC" "tail",
                     {xs(MiB - 2) + "\xE2\x82\xAC" "tail"}},
        LongLineCase{"five_lines_of_200_kib_then_more",
                     [] {
                         std::string t;
                         for (int i = 0; i < 10; ++i) t += std::string(200 * 1024, 'y') + "\n";
                         return t;
                     }(),
                     Lines(10, std::string(200 * 1024, 'y'))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PreviewOfLongLines, FirstLineOfSeveralMegabytesThenShortOnes) {
    TempDir tmp;
    const std::string first = "x = '" + std::string(5 * MiB, 'a') + "'";
    write_file(tmp / "f.pyw", first + "\n" + numbered_lines(30));
    Lines expected{first_chars(first, SHOWN)};
    for (const std::string& l : numbered(1, 19)) expected.push_back(l);
    EXPECT_EQ(read_in_updates(tmp / "f.pyw", SHOWN, FRAME_BYTES), expected);
}

// Only the first 4·k bytes of a line are kept for k characters: whatever the
// line holds there (characters of every length, sequences cut or ill-formed,
// a character across the kept bytes' end), its k characters are those of
// the whole line.
TEST(PreviewOfLongLines, ShownCharactersAreThoseOfTheWholeLine) {
    TempDir tmp;
    const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    std::string text;
    for (int shift = 0; shift < 4; ++shift) {
        text += std::string(static_cast<std::size_t>(shift), 'a');
        for (int i = 0; i < 40; ++i) text += smile;
        text += "\n" + std::string(static_cast<std::size_t>(shift), 'b');
        for (int i = 0; i < 40; ++i) text += euro + "\xC3\xA9";
        text += "\n";
    }
    text += "\xF0\x9F\x98\xF0\x9F\x98\xF0\x9F\x98\xF0\x9F\x98\xF0\x9F\x98" + smile + "\n";
    text += "\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80\x80\x80\x80" + smile + euro + "\n";
    write_file(tmp / "f.pyw", text);
    const Lines whole = read_preview_lines(tmp / "f.pyw");
    ASSERT_EQ(whole.size(), 10u);
    for (std::size_t k : {0, 1, 2, 3, 4, 5, 6, 7, 9, 13, 70}) {
        EXPECT_EQ(read_preview_lines(tmp / "f.pyw", 20, k), first_chars(whole, k)) << k << " characters";
        EXPECT_EQ(read_in_updates(tmp / "f.pyw", k, 3), first_chars(whole, k)) << k << " characters";
    }
}

// ---- The scan over updates -------------------------------------------------------

TEST(PreviewScan, ReadsAtMostItsShareInOneUpdate) {
    TempDir tmp;
    write_file(tmp / "f.pyw", xs(MiB));
    PreviewReader reader(20, SHOWN, FRAME_BYTES);
    reader.update(tmp / "f.pyw");
    // The line shows at once: its first characters are known.
    EXPECT_EQ(reader.lines(), Lines{xs(SHOWN)});
    for (int i = 2; i <= 4; ++i) reader.update(tmp / "f.pyw");
    EXPECT_FALSE(reader.complete()) << "four shares of 256 KiB hold the line, not its end";
    reader.update(tmp / "f.pyw");
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(reader.lines(), Lines{xs(SHOWN)});
}

// CR, LF and the bytes of a character split between any two reads, and reads
// ending anywhere in a line that is only searched for its end: the lines come
// out as from one read.
TEST(PreviewScan, LinesDoNotDependOnWhereReadsEnd) {
    TempDir tmp;
    const std::string text = "ab\r\ncd\r\r\n\xE2\x82\xAC\xF0\x9F\x98\x80\n" + xs(300) + "\r\n" +
                             xs(9) + "\xE2\x82\r\n\n\rlast\r";
    write_file(tmp / "f.pyw", text);
    for (std::size_t chars : {WHOLE_LINES, std::size_t{5}}) {
        const Lines expected = read_preview_lines(tmp / "f.pyw", 20, chars);
        ASSERT_EQ(expected.size(), 9u);
        for (std::size_t budget = 1; budget <= text.size() + 1; ++budget)
            EXPECT_EQ(read_in_updates(tmp / "f.pyw", chars, budget), expected) << "reads of " << budget;
    }
}

// A hole holds zero bytes and no line end; it is passed over, not read, so
// two sparse gigabytes take no more updates than a short file.
TEST(PreviewScan, HolesArePassedOver) {
    TempDir tmp;
    write_sparse(tmp / "big.pyw", "print('sparse')\n", 2048 * static_cast<off_t>(MiB), "\n");
    int updates = 0;
    EXPECT_EQ(read_in_updates(tmp / "big.pyw", SHOWN, FRAME_BYTES, &updates),
              (Lines{"print('sparse')", std::string(SHOWN, '\0')}));
    EXPECT_LE(updates, 2);

    write_sparse(tmp / "mid.pyw", "a\n", static_cast<off_t>(MiB), "b\nc\n");
    EXPECT_EQ(read_preview_lines(tmp / "mid.pyw", 20, SHOWN), (Lines{"a", std::string(SHOWN, '\0'), "c"}));
    EXPECT_EQ(read_preview_lines(tmp / "mid.pyw"),
              (Lines{"a", std::string(MiB - 6, '\0') + "b", "c"}));
}

// ---- A file that changes while it is shown ---------------------------------------

TEST(PreviewFollowsTheFile, EveryChangeShowsOnTheNextUpdate) {
    TempDir tmp;
    const std::string f = tmp / "f.pyw";
    PreviewReader reader(20, SHOWN, FRAME_BYTES);
    auto shown_after_update = [&] {
        reader.update(f);
        return reader.lines();
    };
    write_file(f, "one\n");
    EXPECT_EQ(shown_after_update(), Lines{"one"});
    EXPECT_EQ(shown_after_update(), Lines{"one"});
    write_file(f, "two\n");  // same size, most likely in the same clock tick
    EXPECT_EQ(shown_after_update(), Lines{"two"});
    write_file(f, "two\nthree\n");
    EXPECT_EQ(shown_after_update(), (Lines{"two", "three"}));
    {
        FILE* out = std::fopen(f.c_str(), "a");
        std::fputs("four\n", out);
        std::fclose(out);
    }
    EXPECT_EQ(shown_after_update(), (Lines{"two", "three", "four"}));
    write_file(tmp / "new.pyw", "renamed over\n");
    ASSERT_EQ(::rename((tmp / "new.pyw").c_str(), f.c_str()), 0);
    EXPECT_EQ(shown_after_update(), Lines{"renamed over"});
    ASSERT_EQ(::unlink(f.c_str()), 0);
    EXPECT_EQ(shown_after_update(), Lines{"<could not read file>"});
    write_file(f, "back\n");
    EXPECT_EQ(shown_after_update(), Lines{"back"});
    ASSERT_EQ(::unlink(f.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0);
    EXPECT_EQ(shown_after_update(), Lines{"<could not read file>"});
}

// A file that grows while its long first line is still being scanned: the
// scan starts over and finds the lines that came.
TEST(PreviewFollowsTheFile, GrowthDuringAScanIsFound) {
    TempDir tmp;
    const std::string f = tmp / "f.pyw";
    write_file(f, xs(MiB));
    PreviewReader reader(20, SHOWN, FRAME_BYTES);
    reader.update(f);
    reader.update(f);
    ASSERT_FALSE(reader.complete());
    {
        FILE* out = std::fopen(f.c_str(), "a");
        std::fputs("\nsecond\n", out);
        std::fclose(out);
    }
    for (int i = 0; i < 20 && !reader.complete(); ++i) reader.update(f);
    EXPECT_EQ(reader.lines(), (Lines{xs(SHOWN), "second"}));
}

}  // namespace
