// One reading of UTF-8 for every use: each row of the table is a text
// written as its characters, each either a well-formed sequence or a maximal
// ill-formed subpart (one U+FFFD), and what the text shows. The decoder, the
// count and the cuts, the preview reader, the text drawer and the overlay's
// shown text and paste must all find those characters, no more and no fewer.
// (It runs with the headless tests because it draws.)
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "screen/text.h"
#include "screen/texts.h"
#include "platform/fonts.h"
#include "screen_pixels.h"
#include "store/preview.h"
#include "test_support.h"

namespace {

struct Row {
    const char* name;
    std::vector<std::string> chars;  // the text's bytes, character by character
    std::u32string shown;            // each character's code point, U+FFFD when ill-formed
};

const Row ROWS[] = {
    {"ascii", {"a", "b", "c"}, U"abc"},
    {"two_three_four_bytes", {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z"}, U"é€😀z"},
    {"overlong_two_bytes", {"\xC0", "\xAF"}, U"\uFFFD\uFFFD"},
    {"overlong_three_bytes", {"\xE0", "\x80", "\x80"}, U"\uFFFD\uFFFD\uFFFD"},
    {"overlong_four_bytes", {"\xF0", "\x80", "\x80", "\xAF"}, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong_then_surrogate", {"\xE0", "\x80", "\xAF", "\xED", "\xA0", "\x80"},
     U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"surrogate", {"\xED", "\xA0", "\x80"}, U"\uFFFD\uFFFD\uFFFD"},
    {"last_before_the_surrogates", {"\xED\x9F\xBF", "x"}, U"\uD7FFx"},
    {"beyond_unicode", {"\xF4", "\x90", "\x80", "\x80"}, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"last_code_point", {"\xF4\x8F\xBF\xBF"}, U"\U0010FFFF"},
    {"never_a_lead", {"\xF5", "\xFF", "\xC1", "x"}, U"\uFFFD\uFFFD\uFFFDx"},
    {"lone_continuations", {"\x80", "\xBF", "x", "\xBF"}, U"\uFFFD\uFFFDx\uFFFD"},
    {"cut_short_before_ascii", {"a", "\xE2\x82", "z"}, U"a\uFFFDz"},
    {"cut_short_at_the_end", {"a", "b", "\xF0\x9F\x92"}, U"ab\uFFFD"},
    {"cut_short_before_a_lead", {"\xE2", "\xC3\xA9"}, U"\uFFFD\u00E9"},
    {"four_bytes_cut_after_two", {"\xF0\x9F", "A"}, U"\uFFFDA"},
    {"replacement_character_itself", {"\xEF\xBF\xBD", "\xFF"}, U"\uFFFD\uFFFD"},
    {"empty", {}, U""},
};

// Characters [from, to) of a row's text, as bytes.
std::string join(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < std::min(to, chars.size()); ++i) out += chars[i];
    return out;
}

std::string text_of(const Row& row) { return join(row.chars, 0, row.chars.size()); }

// A character is well-formed when its bytes are the encoding of what it shows.
bool well_formed(const Row& row, std::size_t i) { return row.chars[i] == utf8_bytes(row.shown.substr(i, 1)); }

class Utf8Table : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        for (const Row& row : ROWS) ASSERT_EQ(row.chars.size(), row.shown.size()) << row.name;
    }
};

TEST_F(Utf8Table, DecoderCountAndCuts) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        const std::string text = text_of(row);
        const std::size_t n = row.chars.size();
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Utf8Char c = utf8_char_at(text, at);
            EXPECT_EQ(c.length, static_cast<int>(row.chars[i].size())) << "character " << i;
            EXPECT_EQ(c.code_point, row.shown[i]) << "character " << i;
            EXPECT_EQ(c.well_formed, well_formed(row, i)) << "character " << i;
            at += static_cast<std::size_t>(c.length);
        }
        EXPECT_EQ(utf8_count(text), n);
        for (std::size_t k = 0; k <= n + 1; ++k) {
            EXPECT_EQ(utf8_fewer_than(text, k), n < k) << k;
            EXPECT_EQ(utf8_first(text, k), join(row.chars, 0, k)) << k;
            EXPECT_EQ(utf8_last(text, k), join(row.chars, n - std::min(k, n), n)) << k;
            EXPECT_EQ(utf8_replacing_ill_formed(text, k), utf8_bytes(row.shown.substr(0, k))) << k;
        }
        EXPECT_EQ(utf8_drop_last(text), join(row.chars, 0, n == 0 ? 0 : n - 1));
        std::string well;
        for (std::size_t i = 0; i < n; ++i)
            if (well_formed(row, i)) well += row.chars[i];
        EXPECT_EQ(utf8_dropping_ill_formed(text), well);
    }
}

// The preview's line shows the table's characters, and cut to k characters
// the first k of them.
TEST_F(Utf8Table, PreviewLine) {
    TempDir dir;
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / row.name;
        write_file(path, text_of(row));
        const std::vector<std::string> whole = read_preview_lines(path);
        if (row.shown.empty()) {
            EXPECT_TRUE(whole.empty());
            continue;
        }
        EXPECT_EQ(whole, std::vector<std::string>{utf8_bytes(row.shown)});
        for (std::size_t k = 1; k <= row.shown.size(); ++k)
            EXPECT_EQ(read_preview_lines(path, 1, k), std::vector<std::string>{utf8_bytes(row.shown.substr(0, k))})
                << k;
    }
}

// The text drawer draws the text exactly as it draws what the table shows.
TEST_F(Utf8Table, DrawnCharacters) {
    Font font(find_font_file("arial", false), 14, false);
    ASSERT_TRUE(font.ok());
    SDL_Surface* expected = new_screen();
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        fill_rect(screen, BG, {0, 0, WIN_W, WIN_H});
        fill_rect(expected, BG, {0, 0, WIN_W, WIN_H});
        int w = 0, h = 0;
        draw_text(screen, font, text_of(row), COL_TEXT, 10, 10, &w, &h);
        const TextSize size = text_size(font, utf8_bytes(row.shown));
        draw_text(expected, font, utf8_bytes(row.shown), COL_TEXT, 10, 10);
        EXPECT_EQ((TextSize{w, h}), size);
        EXPECT_TRUE(same_pixels(screen, expected));
    }
    SDL_FreeSurface(expected);
}

// The overlay shows at most 67 characters of its input, else "…" and the
// last 66, and the top bar at most 49 of a path, else "…" and the last 48;
// a paste keeps the well-formed characters. Each row's text is repeated to
// be long enough to be cut.
TEST_F(Utf8Table, OverlayAndTopBarTexts) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> chars;
        for (int r = 0; r < 70 && !row.chars.empty(); ++r)
            chars.insert(chars.end(), row.chars.begin(), row.chars.end());
        const std::size_t n = chars.size();
        for (std::size_t length : {n, std::min<std::size_t>(n, 49), std::min<std::size_t>(n, 67)}) {
            const std::string text = join(chars, 0, length);
            EXPECT_EQ(shown_path_text(text),
                      length < 68 ? text : "\u2026" + join(chars, length - 66, length)) << length;
            EXPECT_EQ(path_label(text), length < 50 ? text : "\u2026" + join(chars, length - 48, length))
                << length;
        }
        std::string well;
        for (std::size_t i = 0; i < row.chars.size(); ++i)
            if (well_formed(row, i)) well += row.chars[i];
        EXPECT_EQ(clean_pasted_text(text_of(row)), well);
    }
}

// The cuts at the end of a text start their walk a few bytes before the
// end; they must find the characters a walk from the start finds, whatever
// bytes lie there (runs of continuation bytes, cut sequences, stray leads).
TEST(Utf8Cuts, AtTheEndAgreeWithAWalkFromTheStart) {
    const char* const pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", "\x80", "\xbf\xbf",
                                  "\xe2\x82", "\xf0\x9f\x98", "\xc0", "\xff", "\xed\xa0\x80",
                                  "\xe0\x80", "\xf4\x90"};
    std::uint32_t seed = 12345;
    for (int text = 0; text < 300; ++text) {
        std::string s;
        const int length = text % 150;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245 + 12345;
            s += pieces[(seed >> 16) % std::size(pieces)];
        }
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < s.size(); i += static_cast<std::size_t>(utf8_char_at(s, i).length))
            starts.push_back(i);
        for (std::size_t n : {1, 2, 48, 66, 67, 68}) {
            const std::size_t from = n < starts.size() ? starts[starts.size() - n] : 0;
            ASSERT_EQ(utf8_last(s, n), s.substr(from)) << text << " n " << n;
            ASSERT_EQ(utf8_fewer_than(s, n), starts.size() < n) << text;
        }
        ASSERT_EQ(utf8_drop_last(s), s.substr(0, starts.empty() ? 0 : starts.back()));
    }
}

}  // namespace
