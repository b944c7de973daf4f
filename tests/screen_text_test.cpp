// Text rendering: symbols the primary font lacks come from a fallback font on
// the same baseline instead of the missing-glyph box, and any bytes at all
// (NUL, invalid UTF-8, control characters) render without failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fonts.h"
#include "screen/text.h"
#include "screen_pixels.h"

namespace {

using namespace std::string_view_literals;

constexpr Color WHITE{255, 255, 255};

class TextTest : public ScreenTest {
protected:
    // The fonts of the tool's texts: body text and the bold title.
    Font medium{find_font_file("arial", false), 14, false};
    Font title{find_font_file("arial", true), 20, true};

    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_TRUE(medium.ok()) << medium.file();
        ASSERT_TRUE(title.ok()) << title.file();
    }

    // The lowest row with ink in columns [x0, x1), or -1.
    static int lowest_ink_row(SDL_Surface* s, int x0, int x1) {
        for (int y = s->h - 1; y >= 0; --y)
            for (int x = x0; x < x1; ++x)
                if (alpha_at(s, x, y) > 0) return y;
        return -1;
    }
};

struct Symbol {
    char32_t cp;
    const char* text;
};

// The symbols the tool's texts use: status marks, the title's gear, the
// button pictographs, and punctuation of messages.
const Symbol SYMBOLS[] = {{U'✓', "✓"}, {U'✗', "✗"}, {U'⚙', "⚙"}, {U'💾', "💾"},
                          {U'📂', "📂"}, {U'→', "→"}, {U'—', "—"}, {U'…', "…"}};
const Symbol CHECK{U'✓', "✓"}, CROSS{U'✗', "✗"}, GEAR{U'⚙', "⚙"}, DISK{U'💾', "💾"};

TEST_F(TextTest, EverySymbolHasAFaceWithItsGlyph) {
    for (Font* font : {&medium, &title})
        for (const Symbol& symbol : SYMBOLS) {
            TTF_Font* face = font->face_for(symbol.cp);
            ASSERT_NE(face, nullptr);
            EXPECT_NE(TTF_GlyphIsProvided32(face, symbol.cp), 0)
                << symbol.text << " in " << font->file();
        }
}

// ✓, ✗ and ⚙ are missing from the primary face; what is drawn for them must
// not be the primary face's missing-glyph box.
TEST_F(TextTest, MarksAndGearAreRealGlyphs) {
    for (Font* font : {&medium, &title})
        for (const Symbol& symbol : {CHECK, CROSS, GEAR}) {
            SCOPED_TRACE(std::string(symbol.text) + " " + font->file());
            SurfacePtr box(
                TTF_RenderUTF8_Blended(font->primary(), symbol.text, {255, 255, 255, 255}));
            SurfacePtr drawn = render_text(*font, symbol.text, WHITE);
            ASSERT_TRUE(box);
            ASSERT_TRUE(drawn);
            EXPECT_EQ(TTF_GlyphIsProvided32(font->primary(), symbol.cp), 0)
                << "the primary face has it after all: this test checks nothing";
            EXPECT_FALSE(same_pixels(box.get(), drawn.get()));
            EXPECT_GE(lowest_ink_row(drawn.get(), 0, drawn->w), 0) << "nothing drawn";
        }
}

// In "H✓" the H sits where it sits alone (lower by as many rows as the
// fallback face's ascent is taller) and the mark sits on the H's baseline as
// it does on its own face's. The sizes are the tool's; at several of them the
// two faces' ascents differ.
TEST_F(TextTest, FallbackSharesTheBaseline) {
    for (auto [size, bold] : {std::pair{12, false}, {14, false}, {16, true}, {20, true}}) {
        SCOPED_TRACE(std::to_string(size) + (bold ? " bold" : ""));
        Font font(find_font_file("arial", bold), size, bold);
        TTF_Font* primary = font.primary();
        TTF_Font* fallback = font.face_for(U'✓');
        ASSERT_NE(fallback, primary);
        SurfacePtr alone = render_text(font, "H", WHITE);
        SurfacePtr mixed = render_text(font, "H✓", WHITE);
        SurfacePtr mark(TTF_RenderUTF8_Blended(fallback, "✓", {255, 255, 255, 255}));
        ASSERT_TRUE(alone && mixed && mark);

        const int shift = std::max(0, TTF_FontAscent(fallback) - TTF_FontAscent(primary));
        EXPECT_EQ(lowest_ink_row(mixed.get(), 0, alone->w),
                  lowest_ink_row(alone.get(), 0, alone->w) + shift);
        const int mark_ink_below_ascent =
            lowest_ink_row(mark.get(), 0, mark->w) - TTF_FontAscent(fallback);
        EXPECT_EQ(lowest_ink_row(mixed.get(), alone->w, mixed->w),
                  TTF_FontAscent(primary) + shift + mark_ink_below_ascent);
        EXPECT_EQ(mixed->w, alone->w + mark->w);
        EXPECT_GE(mixed->h, TTF_FontHeight(primary));
    }
}

// Ǆ comes from the fallback face and its caron reaches above that face's
// ascent, so SDL_ttf renders it lower on a taller surface. H and Ǆ both rest
// on the baseline: their lowest rows of ink must be the same row.
TEST_F(TextTest, GlyphTallerThanItsFaceStaysOnTheBaseline) {
    for (auto [size, bold] : {std::pair{12, false}, {14, false}, {16, true}, {20, true}}) {
        SCOPED_TRACE(std::to_string(size) + (bold ? " bold" : ""));
        Font font(find_font_file("arial", bold), size, bold);
        SurfacePtr h = render_text(font, "H", WHITE);
        SurfacePtr mixed = render_text(font, "HǄ", WHITE);
        ASSERT_TRUE(h && mixed);
        EXPECT_EQ(lowest_ink_row(mixed.get(), 0, h->w),
                  lowest_ink_row(mixed.get(), h->w, mixed->w));
    }
}

// A fallback face is opened at the text's own point size: the mark drawn in
// a text is as wide as the fallback file renders it at that size.
TEST_F(TextTest, FallbackAtTheSameSize) {
    for (const Symbol& symbol : {CHECK, DISK}) {
        const std::string file = find_font_file_for_char(symbol.cp, false);
        ASSERT_FALSE(file.empty());
        TTF_Font* face = TTF_OpenFont(file.c_str(), medium.point_size());
        ASSERT_NE(face, nullptr) << file;
        SurfacePtr raw(TTF_RenderUTF8_Blended(face, symbol.text, {255, 255, 255, 255}));
        SurfacePtr drawn = render_text(medium, symbol.text, WHITE);
        ASSERT_TRUE(raw && drawn);
        EXPECT_EQ(drawn->w, raw->w) << file;
        TTF_CloseFont(face);
    }
}

TEST_F(TextTest, PlainTextHasTheFaceHeight) {
    SurfacePtr text = render_text(medium, "Saved as v001", WHITE);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->h, TTF_FontHeight(medium.primary()));
}

// Bytes that are not printable text render as characters with glyphs; each
// row's text must render pixel for pixel like its equivalent.
TEST_F(TextTest, UnprintableBytesRenderAsTheirStandIns) {
    struct Case {
        const char* name;
        std::string_view text, same_as;
    };
    const Case cases[] = {
        {"nul_as_control_picture", "a\0b"sv, "a\u2400b"sv},
        {"control_chars_as_pictures", "\x01\x1f"sv, "\u2401\u241f"sv},
        {"line_break_as_picture", "a\nb"sv, "a\u240ab"sv},
        {"del_as_picture", "x\x7f"sv, "x\u2421"sv},
        {"c1_control_as_replacement", "x\xc2\x85y"sv, "x\ufffdy"sv},
        {"stray_byte", "a\xffz"sv, "a\ufffdz"sv},
        {"stray_continuation", "a\x80z"sv, "a\ufffdz"sv},
        {"cut_sequence_then_ascii", "a\xe2\x9cz"sv, "a\ufffdz"sv},
        {"cut_at_the_end", "ab\xf0\x9f\x92"sv, "ab\ufffd"sv},
        {"overlong_two_bytes", "\xc0\xaf"sv, "\ufffd\ufffd"sv},
        {"overlong_three_bytes", "\xe0\x80\xaf"sv, "\ufffd\ufffd\ufffd"sv},
        {"surrogate", "\xed\xa0\x80"sv, "\ufffd\ufffd\ufffd"sv},
        {"beyond_unicode", "\xf4\x90\x80\x80"sv, "\ufffd\ufffd\ufffd\ufffd"sv},
        {"tab_to_column_4", "a\tb"sv, "a   b"sv},
        {"tab_at_column_4", "abcd\tx"sv, "abcd    x"sv},
        {"two_tabs", "\t\tx"sv, "        x"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfacePtr got = render_text(medium, c.text, WHITE);
        SurfacePtr expected = render_text(medium, c.same_as, WHITE);
        ASSERT_TRUE(got) << SDL_GetError();
        ASSERT_TRUE(expected);
        EXPECT_TRUE(same_pixels(got.get(), expected.get()));
    }
}

TEST_F(TextTest, AnyBytesDrawWithoutFailing) {
    const std::string_view texts[] = {
        "\0"sv, "\0\0\0"sv, "\xff\xfe\xfd"sv, "\t"sv, "\r\n"sv, " "sv,
        "\xef\xbb\xbf"sv,  // a byte-order mark alone draws nothing visible
        "\u200b"sv,        // so does a zero-width space
        "mixed \x01 \xc3\x28 \xf0\x28\x8c\x28 ✓ 📂 end"sv,
    };
    for (std::string_view text : texts) {
        int w = -1, h = -1;
        draw_text(screen, medium, text, WHITE, 10, 10, &w, &h);
        EXPECT_GE(w, 0);
        EXPECT_GE(h, 0);
    }
    EXPECT_TRUE(render_text(medium, "\0"sv, WHITE)) << "NUL shows as a picture";
}

TEST_F(TextTest, EmptyTextDrawsNothing) {
    EXPECT_FALSE(render_text(medium, "", WHITE));
    int w = -1, h = -1;
    draw_text(screen, medium, "", WHITE, 10, 10, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(TextTest, UnusableFontDrawsNothing) {
    Font missing("/nonexistent/font.ttf", 14, false);
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(render_text(missing, "text", WHITE));
    int w = -1;
    draw_text(screen, missing, "text", WHITE, 10, 10, &w);
    EXPECT_EQ(w, 0);
}

TEST_F(TextTest, DrawnInItsColourAndClipped) {
    set_clip(screen, {0, 0, 20, 600});
    int w = 0, h = 0;
    draw_text(screen, medium, "MMMMMMMM", COL_GREEN, 10, 10, &w, &h);
    ASSERT_GT(w, 20);
    bool full_ink = false;
    for (int y = 10; y < 10 + h; ++y) {
        for (int x = 10; x < 20; ++x) full_ink = full_ink || at(x, y) == COL_GREEN;
        for (int x = 20; x < 10 + w; ++x) ASSERT_EQ(at(x, y), BG) << x << "," << y;
    }
    EXPECT_TRUE(full_ink);
}

}  // namespace
