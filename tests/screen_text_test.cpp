// Text rendering: symbols the primary font lacks come from a fallback font on
// the same baseline instead of the missing-glyph box, and any bytes at all
// (NUL, invalid UTF-8, control characters) render without failing. Texts
// built from cached glyphs come out as SDL_ttf renders them, measure as they
// render, and draw as their rendering blends, inside the clip rectangle.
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

namespace {

using namespace std::string_view_literals;

constexpr Color WHITE{255, 255, 255};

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

protected:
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

// The UTF-8 bytes of code points.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const int more = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        constexpr unsigned LEAD[] = {0, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(LEAD[more] | (cp >> (6 * more)));
        for (int k = more - 1; k >= 0; --k)
            out += static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F));
    }
    return out;
}

// The row of `big` from which `part` (as wide) matches it row for row, with
// no ink in the rows of `big` above or below; -1 when there is none.
int rows_match_at(SDL_Surface* big, SDL_Surface* part) {
    if (big->w != part->w || big->format->format != part->format->format) return -1;
    const int row_bytes = part->w * 4;
    auto row = [](SDL_Surface* s, int y) { return static_cast<Uint8*>(s->pixels) + y * s->pitch; };
    auto empty = [&](int y) {
        for (int x = 0; x < big->w; ++x)
            if (alpha_at(big, x, y) != 0) return false;
        return true;
    };
    for (int top = 0; top + part->h <= big->h; ++top) {
        bool same = true;
        for (int y = 0; y < big->h && same; ++y)
            same = y >= top && y < top + part->h
                       ? SDL_memcmp(row(big, y), row(part, y - top), row_bytes) == 0
                       : empty(y);
        if (same) return top;
    }
    return -1;
}

// A text whose characters all come from one face renders exactly as SDL_ttf
// renders it in that face: the same size, every glyph in the same place
// (kerned pairs such as "Ve", "AV" and "Te" included) and the same coverage.
// In a fallback face the line keeps the primary face's ascent and descent as
// well, so there the rendering may have empty rows above and below.
// The pictographs come from a font opened in the bold style, whose glyphs
// SDL_ttf widens without moving the pen.
TEST_F(TextTest, OneFaceTextIsWhatSdlTtfRenders) {
    struct Case {
        const char* name;
        Font* font;
        std::u32string_view text;
    };
    const Case cases[] = {
        {"title", &title, U"Zephlorin Version Changer"},
        {"kerned_pairs_regular", &medium, U"AVATAR Te Yo To Wa LT r, y. f."},
        {"kerned_pairs_bold", &large, U"WAVE Type Yours Vowel Tokyo"},
        {"button_label", &medium, U"Save Current Version"},
        {"badge", &small, U"v001"},
        {"card_date", &medium, U"16 Dec 2026  10:00"},
        {"code_line", &mono, U"def handler_0(event):  # keeps the preview busy"},
        {"space_alone", &medium, U" "},
        {"marks_in_their_face", &medium, U"\u2713\u2717\u2699"},
        {"bold_marks_in_their_face", &title, U"\u2699\u2713"},
        {"pictographs_in_bold_style", &title, U"\U0001F4BE\U0001F4C2"},
        {"pictographs_regular", &medium, U"\U0001F4BE\U0001F4C2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTF_Font* face = c.font->face_for(c.text[0]);
        for (char32_t cp : c.text)
            ASSERT_EQ(c.font->face_for(cp), face) << "not a one-face text at U+" << std::hex
                                                   << static_cast<unsigned>(cp);
        const std::string text = utf8(c.text);
        SurfacePtr expected(TTF_RenderUTF8_Blended(face, text.c_str(), {90, 200, 120, 255}));
        SurfacePtr got = render_text(*c.font, text, {90, 200, 120});
        ASSERT_TRUE(expected && got);
        EXPECT_EQ(got->w, expected->w);
        if (face == c.font->primary()) {
            EXPECT_EQ(got->h, expected->h);
            EXPECT_TRUE(same_pixels(got.get(), expected.get()));
        } else {
            EXPECT_GE(rows_match_at(got.get(), expected.get()), 0);
        }
    }
}

// text_size tells the size render_text's surface has, and 0 × 0 when there
// is none; draw_text reports the same size.
TEST_F(TextTest, SizeIsTheRenderedSize) {
    const std::string_view texts[] = {
        "Saved as v001_2026-12-16_10-00"sv,
        "\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw"sv,
        "\U0001F4BE  Save Current Version"sv,
        "H\u01C4"sv,
        "\tx\x01\xff"sv,
        " "sv,
        ""sv,
        "\u200b"sv,
    };
    for (Font* font : {&medium, &title, &mono})
        for (std::string_view text : texts) {
            SCOPED_TRACE(std::string(text) + " in " + font->file());
            SurfacePtr rendered = render_text(*font, text, WHITE);
            const TextSize expected =
                rendered ? TextSize{rendered->w, rendered->h} : TextSize{0, 0};
            EXPECT_EQ(text_size(*font, text), expected);
            int w = -1, h = -1;
            draw_text(screen, *font, text, WHITE, 10, 10, &w, &h);
            EXPECT_EQ((TextSize{w, h}), expected);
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
        SurfacePtr got = render_text(medium, c.text, WHITE);
        SurfacePtr expected = render_text(medium, c.same_as, WHITE);
        ASSERT_EQ(got == nullptr, expected == nullptr);
        if (expected) {
            EXPECT_TRUE(same_pixels(got.get(), expected.get()));
        }
    }
}

// dst·(255−a)/255 + c·a/255 per channel, each term rounded down.
Color blended(Color dst, Color c, int a) {
    auto channel = [a](int d, int s) { return d * (255 - a) / 255 + s * a / 255; };
    return {channel(dst.r, c.r), channel(dst.g, c.g), channel(dst.b, c.b)};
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

// Every pixel of `drawn` (32-bit): the text's rendering blended over
// `background` where the text is and the clip allows, the background's
// pixel value anywhere else.
void expect_blended_text(SDL_Surface* drawn, SDL_Surface* background, SDL_Surface* rendered,
                         Color color, int x, int y, Rect clip) {
    const Rect text = rendered ? Rect{x, y, rendered->w, rendered->h} : Rect{};
    int wrong = 0;
    for (int py = 0; py < drawn->h; ++py) {
        const auto* bg_row = reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(background->pixels) + py * background->pitch);
        const auto* got_row = reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(drawn->pixels) + py * drawn->pitch);
        for (int px = 0; px < drawn->w; ++px) {
            Uint32 want = bg_row[px];
            if (clip.contains(px, py) && text.contains(px, py)) {
                const Color c = blended(pixel_at(background, px, py), color,
                                        alpha_at(rendered, px - x, py - y));
                want = SDL_MapRGB(drawn->format, static_cast<Uint8>(c.r),
                                  static_cast<Uint8>(c.g), static_cast<Uint8>(c.b));
                want = (want & ~drawn->format->Amask) | (bg_row[px] & drawn->format->Amask);
            }
            if (got_row[px] != want && ++wrong <= 3)
                ADD_FAILURE() << "at " << px << "," << py << ": " << pixel_at(drawn, px, py)
                              << " (" << std::hex << got_row[px] << ") instead of " << want
                              << std::dec;
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct DrawCase {
    const char* name;
    Font TextTest::*font;
    std::string_view text;
    Color color;
    int x, y;
    Rect clip;  // empty: the whole surface
};

// Texts with overlapping glyphs (kerned pairs, an underscore run, combining
// and enclosing marks reaching back over the characters before them),
// fallback symbols, tabs and controls; clips that cut a text on each side, texts half
// off the surface and texts outside the clip. The colours differ from case to
// case while the glyphs stay cached.
const DrawCase DRAW_CASES[] = {
    {"plain", &TextTest::medium, "Saved as v001_2026-12-16_10-00", {80, 200, 120}, 10, 10, {}},
    {"kerned_overlaps", &TextTest::title, "AVAVA Te ff Yo LT", {230, 60, 80}, 20, 40, {}},
    {"fallback_symbols", &TextTest::medium, "\u2713  Loaded v999  \u2192  \U0001F4BE\u2026",
     {255, 255, 255}, 30, 80, {}},
    {"underscores_in_mono", &TextTest::mono, "a__b___c(event):  # busy", {200, 200, 210}, 5,
     120, {}},
    {"combining_marks", &TextTest::medium, "a \u0301b o\u0301 ab\u20e3 1 \u20dd",
     {250, 210, 90}, 40, 150, {}},
    {"tabs_and_controls", &TextTest::mono, "\tx\x01y\x7f\xff", {150, 170, 255}, 50, 180, {}},
    {"clip_cuts_left_and_top", &TextTest::large, "MMMM WWW", {255, 255, 255}, 100, 200,
     {107, 205, 300, 100}},
    {"clip_cuts_right_and_bottom", &TextTest::large, "MMMM WWW", {0, 0, 0}, 100, 300,
     {0, 0, 140, 310}},
    {"clip_a_thin_slice", &TextTest::title, "Zephlorin", {255, 128, 0}, 200, 400,
     {233, 0, 3, 600}},
    {"off_the_top_left", &TextTest::title, "Zephlorin Version", {20, 20, 20}, -9, -7, {}},
    {"off_the_bottom_right", &TextTest::title, "Zephlorin Version", {240, 240, 250}, 720, 590,
     {}},
    {"outside_the_clip", &TextTest::medium, "never shown", {255, 0, 0}, 500, 500,
     {0, 0, 100, 100}},
};

// draw_text blends each pixel of the text's rendering over what the target
// held, with the same arithmetic as blend_rect; blit_text of the rendering
// does the same. Checked on the window's pixel format and on 32-bit formats
// with the channels in other places or an alpha byte the blend must keep.
TEST_F(TextTest, DrawingBlendsTheRenderingInsideTheClip) {
    for (Uint32 format :
         {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_ARGB8888}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        SDL_Surface* background = SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, format);
        SDL_Surface* drawn = SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, format);
        SDL_Surface* blitted = SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, format);
        ASSERT_TRUE(background && drawn && blitted) << SDL_GetError();
        fill_pattern(background);
        for (const DrawCase& c : DRAW_CASES) {
            SCOPED_TRACE(c.name);
            Font& font = this->*c.font;
            const Rect clip = c.clip.w > 0 ? c.clip : Rect{0, 0, WIN_W, WIN_H};
            SurfacePtr rendered = render_text(font, c.text, c.color);
            for (SDL_Surface* target : {drawn, blitted}) {
                SDL_BlitSurface(background, nullptr, target, nullptr);
                set_clip(target, clip);
            }
            draw_text(drawn, font, c.text, c.color, c.x, c.y);
            blit_text(blitted, rendered.get(), c.x, c.y);
            {
                SCOPED_TRACE("draw_text");
                expect_blended_text(drawn, background, rendered.get(), c.color, c.x, c.y, clip);
            }
            {
                SCOPED_TRACE("blit_text");
                expect_blended_text(blitted, background, rendered.get(), c.color, c.x, c.y, clip);
            }
        }
        for (SDL_Surface* s : {background, drawn, blitted}) SDL_FreeSurface(s);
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

// On a target that is not 32-bit the text is drawn through SDL's blit of
// its rendering.
TEST_F(TextTest, OtherFormatsDrawThroughSdlBlit) {
    const Uint32 format = SDL_PIXELFORMAT_RGB565;
    SDL_Surface* drawn = SDL_CreateRGBSurfaceWithFormat(0, 300, 60, 16, format);
    SDL_Surface* expected = SDL_CreateRGBSurfaceWithFormat(0, 300, 60, 16, format);
    ASSERT_TRUE(drawn && expected);
    for (SDL_Surface* s : {drawn, expected}) {
        fill_pattern(s);
        set_clip(s, {0, 0, 120, 60});
    }
    const std::string_view text = "\u2713 Saved as v001";
    draw_text(drawn, medium, text, {80, 200, 120}, 6, 8);
    SurfacePtr rendered = render_text(medium, text, {80, 200, 120});
    ASSERT_TRUE(rendered);
    SDL_Rect at{6, 8, rendered->w, rendered->h};
    SDL_BlitSurface(rendered.get(), nullptr, expected, &at);
    EXPECT_TRUE(same_pixels(drawn, expected));
    SDL_FreeSurface(drawn);
    SDL_FreeSurface(expected);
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
