// Text rendering: symbols the primary font lacks come from a fallback font on
// the same baseline instead of the missing-glyph box, and any bytes at all
// (NUL, invalid UTF-8, control characters) draw without failing. The
// expectations come from the faces' own metrics and from the blend written
// out here: each glyph's ink lies in the box its metrics give, a text is its
// glyphs placed one after the other by their advances on one baseline, each
// blended in the text's colour over what the target held, inside the clip.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fonts.h"
#include "screen/text.h"
#include "screen_pixels.h"
#include "test_support.h"

namespace {

using namespace std::string_view_literals;

constexpr Color WHITE{255, 255, 255};
constexpr Color BLACK{0, 0, 0};

// A text's coverage: drawn in white on black, each pixel's red channel is
// the coverage the drawer blended there (0·(255−a)/255 + 255·a/255 = a).
struct Coverage {
    int w = 0, h = 0;
    std::vector<int> a;  // w × h
    int at(int x, int y) const { return a[static_cast<std::size_t>(y * w + x)]; }
    bool operator==(const Coverage&) const = default;
};

Coverage coverage_of(Font& font, std::string_view text) {
    const TextSize size = text_size(font, text);
    Coverage c{size.w, size.h, {}};
    if (size.w == 0) return c;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, size.w, size.h, 32, SDL_PIXELFORMAT_RGB888);
    fill_rect(s, BLACK, {0, 0, size.w, size.h});
    draw_text(s, font, text, WHITE, 0, 0);
    for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) c.a.push_back(pixel_at(s, x, y).r);
    SDL_FreeSurface(s);
    return c;
}

// The columns and rows that hold ink: [x0, x1) × [y0, y1); all 0 when none.
struct Ink {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any() const { return x1 > x0; }
};

Ink ink_of(const Coverage& c, int from_x = 0, int to_x = -1) {
    if (to_x < 0) to_x = c.w;
    Ink ink{to_x, c.h, from_x, 0};
    for (int y = 0; y < c.h; ++y)
        for (int x = from_x; x < to_x; ++x)
            if (c.at(x, y) > 0)
                ink = {std::min(ink.x0, x), std::min(ink.y0, y), std::max(ink.x1, x + 1),
                       std::max(ink.y1, y + 1)};
    return ink.x1 > ink.x0 ? ink : Ink{};
}

// A character's metrics in the face that draws it, and the line of that
// face and the primary one: what its place in a text follows from.
struct Metrics {
    int min_x, max_x, min_y, max_y, advance;
    int above, below;  // the line's rows above and below the baseline
};

Metrics metrics_of(Font& font, char32_t cp) {
    TTF_Font* face = font.face_for(cp);
    Metrics m{};
    TTF_GlyphMetrics32(face, cp, &m.min_x, &m.max_x, &m.min_y, &m.max_y, &m.advance);
    TTF_Font* primary = font.primary();
    m.above = std::max({TTF_FontAscent(primary), TTF_FontAscent(face), m.max_y});
    m.below = std::max({TTF_FontHeight(primary) - TTF_FontAscent(primary),
                        TTF_FontHeight(face) - TTF_FontAscent(face), -m.min_y});
    return m;
}

// Where each character of a text goes: its pen column and, for the text of
// that character alone, the top-left corner it is drawn at; and the text's
// size.
struct Placement {
    std::vector<int> pen, x, y;
    TextSize size;
};

// Pens move by the advances; the text starts at its leftmost pen or glyph
// box and ends at its rightmost; all characters sit on one baseline, as far
// below the top as the tallest of their lines reaches above it.
Placement place(Font& font, std::u32string_view text) {
    Placement p;
    int pen = 0, left = 0, right = 0, above = 0, below = 0;
    std::vector<Metrics> ms;
    for (char32_t cp : text) {
        const Metrics m = metrics_of(font, cp);
        ms.push_back(m);
        p.pen.push_back(pen);
        left = std::min(left, pen + m.min_x);
        right = std::max(right, pen + m.max_x);
        above = std::max(above, m.above);
        below = std::max(below, m.below);
        pen += m.advance;
    }
    right = std::max(right, pen);
    for (std::size_t i = 0; i < ms.size(); ++i) {
        p.x.push_back(p.pen[i] - left + std::min(0, ms[i].min_x));
        p.y.push_back(above - ms[i].above);
    }
    p.size = {right - left, above + below};
    return p;
}

// dst·(255−a)/255 + c·a/255 per channel, each term rounded down.
Color blended(Color dst, Color c, int a) {
    auto channel = [a](int d, int s) { return d * (255 - a) / 255 + s * a / 255; };
    return {channel(dst.r, c.r), channel(dst.g, c.g), channel(dst.b, c.b)};
}

// A picture of w × h colours.
struct Picture {
    int w, h;
    std::vector<Color> px;
    Color& at(int x, int y) { return px[static_cast<std::size_t>(y * w + x)]; }
};

// What drawing `shown` (the characters a text shows) in `color` with its
// top-left corner at (x, y) makes of `picture`: each character's glyph, as
// the text of that character alone draws it, blended in turn at its place,
// where `clip` allows.
void blend_expected(Picture& picture, Font& font, std::u32string_view shown, Color color, int x,
                    int y, Rect clip) {
    const Placement p = place(font, shown);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Coverage glyph = coverage_of(font, utf8_bytes(shown.substr(i, 1)));
        for (int gy = 0; gy < glyph.h; ++gy)
            for (int gx = 0; gx < glyph.w; ++gx) {
                const int px = x + p.x[i] + gx, py = y + p.y[i] + gy;
                if (px < 0 || px >= picture.w || py < 0 || py >= picture.h) continue;
                if (!clip.contains(px, py)) continue;
                picture.at(px, py) = blended(picture.at(px, py), color, glyph.at(gx, gy));
            }
    }
}

// A background whose every pixel differs from its neighbours, so that each
// blended pixel is checked against its own destination.
void fill_pattern(SDL_Surface* s) {
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            const Uint32 pixel = SDL_MapRGB(s->format, static_cast<Uint8>(x * 7 + y * 3),
                                            static_cast<Uint8>(x * 5 + 40),
                                            static_cast<Uint8>(y * 11 + x));
            auto* row = static_cast<Uint8*>(s->pixels) + y * s->pitch;
            SDL_memcpy(row + x * s->format->BytesPerPixel, &pixel, s->format->BytesPerPixel);
        }
}

class TextTest : public ScreenTest {
public:
    // The fonts of the tool's texts: body text, the bold title and heading,
    // small print and the preview's monospace.
    Font medium{find_font_file("arial", false), 14, false};
    Font title{find_font_file("arial", true), 20, true};
    Font large{find_font_file("arial", true), 16, true};
    Font small{find_font_file("arial", false), 12, false};
    Font mono{find_font_file("consolas", false), 11, false};

    void SetUp() override {
        ScreenTest::SetUp();
        for (Font* font : {&medium, &title, &large, &small, &mono})
            ASSERT_TRUE(font->ok()) << font->file();
    }

    std::vector<Font*> fonts() { return {&medium, &title, &large, &small, &mono}; }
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
// not be the primary face's missing-glyph box, which a character no font
// has draws.
TEST_F(TextTest, MarksAndGearAreRealGlyphs) {
    const std::string no_font_has_it = utf8_bytes(U"\U0010FFFD");
    for (Font* font : {&medium, &title}) {
        ASSERT_EQ(font->face_for(U'\U0010FFFD'), font->primary()) << "a font has U+10FFFD";
        const Coverage box = coverage_of(*font, no_font_has_it);
        ASSERT_TRUE(ink_of(box).any());
        for (const Symbol& symbol : {CHECK, CROSS, GEAR}) {
            SCOPED_TRACE(std::string(symbol.text) + " " + font->file());
            EXPECT_EQ(TTF_GlyphIsProvided32(font->primary(), symbol.cp), 0)
                << "the primary face has it after all: this test checks nothing";
            const Coverage drawn = coverage_of(*font, symbol.text);
            EXPECT_TRUE(ink_of(drawn).any()) << "nothing drawn";
            EXPECT_NE(drawn, box);
        }
    }
}

// Each glyph's ink lies inside the box its face's metrics give, from the pen
// and the baseline, and reaches each side of it within a pixel. In letters,
// marks and pictographs of every font, primary and fallback faces alike.
TEST_F(TextTest, GlyphInkLiesInItsMetricsBox) {
    const std::u32string chars = U"HxgjfQ_é,Ǆ\u0301✓✗⚙💾📂→—…";
    for (Font* font : fonts())
        for (char32_t cp : chars) {
            const std::string text = utf8_bytes(std::u32string(1, cp));
            SCOPED_TRACE(text + " in " + font->file() + " " + std::to_string(font->point_size()));
            const Metrics m = metrics_of(*font, cp);
            const int pen = std::max(0, -m.min_x);
            const Ink ink = ink_of(coverage_of(*font, text));
            ASSERT_TRUE(ink.any());
            EXPECT_GE(ink.x0, pen + m.min_x);
            EXPECT_LE(ink.x1, pen + m.max_x);
            EXPECT_GE(ink.y0, m.above - m.max_y);
            EXPECT_LE(ink.y1, m.above - m.min_y);
            EXPECT_LE(ink.x0, pen + m.min_x + 1);
            EXPECT_GE(ink.x1, pen + m.max_x - 1);
            EXPECT_LE(ink.y0, m.above - m.max_y + 1);
            EXPECT_GE(ink.y1, m.above - m.min_y - 1);
        }
}

// In "H✓" the H and the mark rest on one baseline: the H's lowest ink row
// is the row above it, and the mark's ink reaches as far below it as the
// mark's face says. The sizes are the tool's; at several of them the two
// faces' ascents differ.
TEST_F(TextTest, FallbackSharesTheBaseline) {
    int ascents_differ = 0;
    for (auto [size, bold] : {std::pair{12, false}, {14, false}, {16, true}, {20, true}}) {
        SCOPED_TRACE(std::to_string(size) + (bold ? " bold" : ""));
        Font font(find_font_file("arial", bold), size, bold);
        ASSERT_NE(font.face_for(U'✓'), font.primary());
        const Metrics h = metrics_of(font, U'H'), mark = metrics_of(font, U'✓');
        const int baseline = std::max(h.above, mark.above);
        ascents_differ += h.above != mark.above;
        const Coverage mixed = coverage_of(font, "H✓");
        EXPECT_EQ(ink_of(mixed, 0, h.advance).y1, baseline);
        EXPECT_EQ(ink_of(mixed, h.advance).y1, baseline - mark.min_y);
        EXPECT_EQ(mixed.w, h.advance + std::max(mark.advance, mark.max_x));
        EXPECT_EQ(mixed.h, baseline + std::max(h.below, mark.below));
    }
    EXPECT_GT(ascents_differ, 0) << "the faces' ascents agree: the shift goes unchecked";
}

// Ǆ comes from the fallback face and its caron reaches above that face's
// ascent. H and Ǆ both rest on the baseline: their lowest rows of ink must
// be the same row.
TEST_F(TextTest, GlyphTallerThanItsFaceStaysOnTheBaseline) {
    for (auto [size, bold] : {std::pair{12, false}, {14, false}, {16, true}, {20, true}}) {
        SCOPED_TRACE(std::to_string(size) + (bold ? " bold" : ""));
        Font font(find_font_file("arial", bold), size, bold);
        const int h_width = text_size(font, "H").w;
        const Coverage mixed = coverage_of(font, "HǄ");
        EXPECT_EQ(ink_of(mixed, 0, h_width).y1, ink_of(mixed, h_width).y1);
    }
}

// A fallback face is opened at the text's own point size: the mark drawn in
// a text is as wide and as tall as the fallback file's glyph at that size.
TEST_F(TextTest, FallbackAtTheSameSize) {
    for (const Symbol& symbol : {CHECK, DISK}) {
        const std::string file = find_font_file_for_char(symbol.cp, false);
        ASSERT_FALSE(file.empty());
        TTF_Font* face = TTF_OpenFont(file.c_str(), medium.point_size());
        ASSERT_NE(face, nullptr) << file;
        int min_x, max_x, min_y, max_y, advance;
        TTF_GlyphMetrics32(face, symbol.cp, &min_x, &max_x, &min_y, &max_y, &advance);
        const Ink ink = ink_of(coverage_of(medium, symbol.text));
        EXPECT_EQ(text_size(medium, symbol.text).w, std::max(advance, max_x) - std::min(0, min_x));
        EXPECT_NEAR(ink.y1 - ink.y0, max_y - min_y, 1) << file;
        TTF_CloseFont(face);
    }
}

TEST_F(TextTest, PlainTextHasTheFaceHeight) {
    EXPECT_EQ(text_size(medium, "Saved as v001").h, TTF_FontHeight(medium.primary()));
}

// A text is its characters' glyphs one after the other: each drawn as the
// text of that character alone, moved to its place (by the advances, on the
// line's baseline), blended over what the earlier ones left; and its size
// is the one the metrics give. Kerning would move the pairs of the second
// case; overlapping glyphs (underscores, combining marks) blend twice.
TEST_F(TextTest, TextIsItsGlyphsOneAfterAnother) {
    struct Case {
        const char* name;
        Font TextTest::*font;
        std::u32string_view text;
    };
    const Case cases[] = {
        {"title", &TextTest::title, U"Zephlorin Version Changer"},
        {"pairs_kerning_would_move", &TextTest::medium, U"AVATAR Te Yo To Wa LT r, y. f."},
        {"bold_pairs", &TextTest::large, U"WAVE Type Yours Vowel Tokyo"},
        {"badge", &TextTest::small, U"v001"},
        {"code_line", &TextTest::mono, U"def handler_0(event):  # keeps the preview busy"},
        {"underscores_overlap", &TextTest::mono, U"a__b___c"},
        {"combining_marks", &TextTest::medium, U"a \u0301b o\u0301 ab\u20e3 1 \u20dd"},
        {"fallback_in_a_line", &TextTest::medium, U"\u2713  Loaded v999  \u2192  \U0001F4BE\u2026"},
        {"bold_fallback", &TextTest::title, U"\u2699 Zephlorin \U0001F4BE\U0001F4C2 \u01C4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Font& font = this->*c.font;
        const TextSize size = place(font, c.text).size;
        EXPECT_EQ(text_size(font, utf8_bytes(c.text)), size);
        Picture expected{size.w, size.h, std::vector<Color>(static_cast<std::size_t>(size.w * size.h), BLACK)};
        blend_expected(expected, font, c.text, WHITE, 0, 0, Rect{0, 0, size.w, size.h});
        const Coverage got = coverage_of(font, utf8_bytes(c.text));
        ASSERT_EQ((TextSize{got.w, got.h}), size);
        int wrong = 0;
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                if (got.at(x, y) != expected.at(x, y).r && ++wrong <= 3)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << got.at(x, y) << " instead of "
                                  << expected.at(x, y).r;
        EXPECT_EQ(wrong, 0);
    }
}

// Bytes that are not printable text draw as characters with glyphs; each
// row's text must draw pixel for pixel like its equivalent.
TEST_F(TextTest, UnprintableBytesDrawAsTheirStandIns) {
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
        const Coverage got = coverage_of(medium, c.text);
        EXPECT_TRUE(ink_of(got).any());
        EXPECT_TRUE(got == coverage_of(medium, c.same_as));
    }
}

// Characters that draw nothing (zero-width space, byte-order mark, variation
// selector, soft hyphen) take no room: the text draws as it would without
// them, and a text of nothing else draws nothing.
TEST_F(TextTest, InvisibleCharactersTakeNoRoom) {
    struct Case {
        const char* name;
        std::string_view text, same_as;
    };
    const Case cases[] = {
        {"zero_width_space_alone", "\u200b"sv, ""sv},
        {"byte_order_mark_alone", "\xef\xbb\xbf"sv, ""sv},
        {"zero_width_space_inside", "x\u200by"sv, "xy"sv},
        {"variation_selector_after_gear", "\u2699\ufe0f  Zephlorin"sv, "\u2699  Zephlorin"sv},
        {"soft_hyphen", "ex\u00adample"sv, "example"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(coverage_of(medium, c.text) == coverage_of(medium, c.same_as));
    }
}

// Any bytes draw: draw_text and draw_text_at report the size text_size
// gives, everything drawn lies inside that box, and a text draws ink
// exactly when it has a visible character (spaces and tabs take room but
// draw nothing; zero-width characters take none).
TEST_F(TextTest, AnyBytesDrawInsideTheirBox) {
    struct Case {
        std::string_view text;
        bool room, ink;
    };
    const Case cases[] = {
        {"\0"sv, true, true},  // NUL shows as a picture
        {"\0\0\0"sv, true, true},
        {"\xff\xfe\xfd"sv, true, true},
        {"\t"sv, true, false},
        {"\r\n"sv, true, true},
        {" "sv, true, false},
        {"\xef\xbb\xbf"sv, false, false},  // a byte-order mark alone
        {"\u200b"sv, false, false},        // a zero-width space
        {""sv, false, false},
        {"mixed \x01 \xc3\x28 \xf0\x28\x8c\x28 ✓ 📂 end"sv, true, true},
        {"\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw"sv, true, true},
        {"H\u01C4"sv, true, true},
    };
    for (Font* font : fonts())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " in " + font->file());
            const TextSize size = text_size(*font, c.text);
            EXPECT_EQ(size.w > 0, c.room);
            EXPECT_EQ(size.h > 0, c.room);
            EXPECT_GE(size.h, c.room ? TTF_FontHeight(font->primary()) : 0);
            fill_rect(screen, BG, {0, 0, WIN_W, WIN_H});
            int w = -1, h = -1;
            draw_text(screen, *font, c.text, WHITE, 30, 20, &w, &h);
            EXPECT_EQ((TextSize{w, h}), size);
            EXPECT_EQ(draw_text_at(screen, *font, c.text, WHITE, 30, 20, Anchor::start, Anchor::start),
                      size);
            const Rect box{30, 20, size.w, size.h};
            bool ink = false;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < WIN_W; ++x)
                    if (drawn(x, y)) {
                        ASSERT_TRUE(box.contains(x, y)) << "drawn at " << x << "," << y;
                        ink = true;
                    }
            EXPECT_EQ(ink, c.ink);
        }
}

TEST_F(TextTest, UnusableFontDrawsNothing) {
    Font missing("/nonexistent/font.ttf", 14, false);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(text_size(missing, "text"), (TextSize{0, 0}));
    int w = -1, h = -1;
    draw_text(screen, missing, "text", WHITE, 10, 10, &w, &h);
    EXPECT_EQ((TextSize{w, h}), (TextSize{0, 0}));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_FALSE(drawn(x, y));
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

struct DrawCase {
    const char* name;
    Font TextTest::*font;
    std::u32string_view shown;  // what the text shows
    Color color;
    int x, y;
    Rect clip;               // empty: the whole surface
    std::string_view bytes = {};  // the text, when not the UTF-8 of what it shows
};

// Texts with overlapping glyphs (an underscore run, combining and enclosing
// marks reaching back over the characters before them), fallback symbols,
// tabs and controls; clips that cut a text on each side, texts half off the
// surface and texts outside the clip. The colours differ from case to case
// while the glyphs stay cached.
const DrawCase DRAW_CASES[] = {
    {"plain", &TextTest::medium, U"Saved as v001_2026-12-16_10-00", {80, 200, 120}, 10, 10, {}},
    {"pairs", &TextTest::title, U"AVAVA Te ff Yo LT", {230, 60, 80}, 20, 40, {}},
    {"fallback_symbols", &TextTest::medium, U"\u2713  Loaded v999  \u2192  \U0001F4BE\u2026",
     {255, 255, 255}, 30, 80, {}},
    {"underscores_in_mono", &TextTest::mono, U"a__b___c(event):  # busy", {200, 200, 210}, 5,
     120, {}},
    {"combining_marks", &TextTest::medium, U"a \u0301b o\u0301 ab\u20e3 1 \u20dd",
     {250, 210, 90}, 40, 150, {}},
    {"tabs_and_controls", &TextTest::mono, U"    x\u2401y\u2421\ufffd", {150, 170, 255}, 50, 180,
     {}, "\tx\x01y\x7f\xff"},
    {"clip_cuts_left_and_top", &TextTest::large, U"MMMM WWW", {255, 255, 255}, 100, 200,
     {107, 205, 300, 100}},
    {"clip_cuts_right_and_bottom", &TextTest::large, U"MMMM WWW", {0, 0, 0}, 100, 300,
     {0, 0, 140, 310}},
    {"clip_a_thin_slice", &TextTest::title, U"Zephlorin", {255, 128, 0}, 200, 400,
     {233, 0, 3, 600}},
    {"off_the_top_left", &TextTest::title, U"Zephlorin Version", {20, 20, 20}, -9, -7, {}},
    {"off_the_bottom_right", &TextTest::title, U"Zephlorin Version", {240, 240, 250}, 720, 590,
     {}},
    {"outside_the_clip", &TextTest::medium, U"never shown", {255, 0, 0}, 500, 500,
     {0, 0, 100, 100}},
};

// Every pixel of a text drawn over a patterned target is what the glyphs
// blended in turn in the text's colour make of that pixel, inside the clip,
// and the target's pixel value anywhere else; the bits outside the colour
// channels (the alpha byte) stay as they were. Checked on the window's
// pixel format and on 32-bit formats with the channels in other places or
// an alpha byte.
TEST_F(TextTest, ColourBlendedOverTheTargetInsideTheClip) {
    for (Uint32 format :
         {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_ARGB8888}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        SDL_Surface* background = SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, format);
        SDL_Surface* drawn = SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, format);
        ASSERT_TRUE(background && drawn) << SDL_GetError();
        fill_pattern(background);
        Picture before{WIN_W, WIN_H, {}};
        for (int y = 0; y < WIN_H; ++y)
            for (int x = 0; x < WIN_W; ++x) before.px.push_back(pixel_at(background, x, y));
        for (const DrawCase& c : DRAW_CASES) {
            SCOPED_TRACE(c.name);
            Font& font = this->*c.font;
            const Rect clip = c.clip.w > 0 ? c.clip : Rect{0, 0, WIN_W, WIN_H};
            SDL_BlitSurface(background, nullptr, drawn, nullptr);
            set_clip(drawn, clip);
            draw_text(drawn, font, c.bytes.empty() ? utf8_bytes(c.shown) : std::string(c.bytes), c.color,
                      c.x, c.y);
            Picture expected = before;
            blend_expected(expected, font, c.shown, c.color, c.x, c.y, clip);
            int wrong = 0;
            for (int y = 0; y < WIN_H; ++y) {
                const auto* bg_row = reinterpret_cast<const Uint32*>(
                    static_cast<const Uint8*>(background->pixels) + y * background->pitch);
                const auto* got_row = reinterpret_cast<const Uint32*>(
                    static_cast<const Uint8*>(drawn->pixels) + y * drawn->pitch);
                for (int x = 0; x < WIN_W; ++x) {
                    const Color e = expected.at(x, y);
                    const Uint32 want = (SDL_MapRGB(drawn->format, static_cast<Uint8>(e.r),
                                                    static_cast<Uint8>(e.g), static_cast<Uint8>(e.b)) &
                                         ~drawn->format->Amask) |
                                        (bg_row[x] & drawn->format->Amask);
                    if (got_row[x] != want && ++wrong <= 3)
                        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got_row[x]
                                      << " instead of " << want << std::dec;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
        for (SDL_Surface* s : {background, drawn}) SDL_FreeSurface(s);
    }
}

// The alpha byte of an ARGB8888 target (here half transparent) is not the
// text's to change, inside the text or out.
TEST_F(TextTest, TargetAlphaStaysAsItWas) {
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 200, 40, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_TRUE(target);
    SDL_FillRect(target, nullptr, SDL_MapRGBA(target->format, 10, 20, 30, 128));
    draw_text(target, title, "WAVE \u2713", {255, 255, 255}, 4, 4);
    const auto* pixels = static_cast<const Uint32*>(target->pixels);
    bool drawn = false;
    for (int i = 0; i < target->w * target->h; ++i) {
        ASSERT_EQ(pixels[i] >> 24, 128u) << "pixel " << i;
        drawn = drawn || (pixels[i] & 0xFFFFFF) != 0x0A141E;
    }
    EXPECT_TRUE(drawn);
    SDL_FreeSurface(target);
}

// On a target that is not 32-bit the text is drawn too, inside the clip:
// pixels under full coverage take the colour, pixels under none keep theirs.
TEST_F(TextTest, OtherFormatsDrawTheTextToo) {
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 300, 60, 16, SDL_PIXELFORMAT_RGB565);
    SDL_Surface* background = SDL_CreateRGBSurfaceWithFormat(0, 300, 60, 16, SDL_PIXELFORMAT_RGB565);
    ASSERT_TRUE(target && background);
    fill_pattern(background);
    SDL_BlitSurface(background, nullptr, target, nullptr);
    const Rect clip{0, 0, 120, 60};
    set_clip(target, clip);
    const std::string_view text = "\u2713 Saved as v001";
    draw_text(target, medium, text, {80, 200, 120}, 6, 8);
    const Coverage c = coverage_of(medium, text);
    const Rect box{6, 8, c.w, c.h};
    Uint8 r, g, b;
    SDL_GetRGB(SDL_MapRGB(target->format, 80, 200, 120), target->format, &r, &g, &b);
    int full = 0;
    for (int y = 0; y < target->h; ++y)
        for (int x = 0; x < target->w; ++x) {
            const int a = clip.contains(x, y) && box.contains(x, y) ? c.at(x - 6, y - 8) : 0;
            const Color want = a == 0 ? pixel_at(background, x, y) : Color{r, g, b};
            if (a == 0 || a == 255) {
                ASSERT_EQ(pixel_at(target, x, y), want) << x << "," << y;
            }
            full += a == 255;
        }
    EXPECT_GT(full, 0);
    SDL_FreeSurface(target);
    SDL_FreeSurface(background);
}

// The fallback for a character is the font fontconfig ranks first when asked
// for that character: a full sort with the character in the pattern, as
// written here, must agree with the lookup for each character and weight. A
// character no font has gets no file. (中 is in Symbola and in Droid Sans
// Fallback: sorting the fonts once without the character ranks them the
// other way round.)
std::string best_font_for(char32_t cp, bool bold) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, cp);
    FcPatternAddCharSet(p, FC_CHARSET, charset);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, p, FcFalse, nullptr, &result);
    std::string file;
    for (int i = 0; sorted && i < sorted->nfont && file.empty(); ++i) {
        FcCharSet* has = nullptr;
        FcChar8* path = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, cp) &&
            FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &path) == FcResultMatch)
            file = reinterpret_cast<const char*>(path);
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(charset);
    FcPatternDestroy(p);
    return file;
}

TEST_F(TextTest, FallbackFontIsTheOneFontconfigRanksFirst) {
    struct Case {
        const char* name;
        char32_t cp;
    };
    const Case cases[] = {
        {"check_mark", U'\u2713'},       {"gear", U'\u2699'},
        {"floppy_disk", U'\U0001F4BE'},  {"open_folder", U'\U0001F4C2'},
        {"control_picture", U'\u2400'},  {"replacement", U'\uFFFD'},
        {"dz_with_caron", U'\u01C4'},    {"han_ideograph", U'\u4E2D'},
        {"hebrew_alef", U'\u05D0'},      {"arabic_beh", U'\u0628'},
        {"devanagari_ka", U'\u0915'},    {"private_use", U'\U0010FFFD'},
    };
    bool some_without_font = false;
    for (const Case& c : cases)
        for (bool bold : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bold ? " bold" : ""));
            const std::string expected = best_font_for(c.cp, bold);
            EXPECT_EQ(find_font_file_for_char(c.cp, bold), expected);
            some_without_font = some_without_font || expected.empty();
        }
    EXPECT_TRUE(some_without_font) << "every character has a font: the empty answer goes unchecked";
}

}  // namespace
