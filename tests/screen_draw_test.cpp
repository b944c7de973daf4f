// The drawing helpers on an offscreen window-format surface: colour mixing,
// limits, plain and translucent fills, lines, the clip rectangle, and the
// rounded fill and outline checked pixel by pixel.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "screen_pixels.h"

namespace {

struct LerpCase {
    const char* name;
    Color start, end;
    double t;
    Color expected;
};

const LerpCase LERP_CASES[] = {
    {"card_to_selected_half", COL_CARD, COL_CARD_SEL, 0.5, {47, 47, 65}},
    {"bg_to_green_half", COL_BG, COL_GREEN, 0.5, {37, 112, 67}},
    {"accent_to_lit_half", {60, 120, 255}, {95, 155, 255}, 0.5, {77, 137, 255}},
    {"t_zero_is_start", COL_BG, COL_GREEN, 0.0, COL_BG},
    {"t_one_is_end", COL_BG, COL_GREEN, 1.0, COL_GREEN},
    {"t_above_one_is_end", COL_BG, COL_GREEN, 1.7, COL_GREEN},
    {"t_below_zero_is_start", COL_BG, COL_GREEN, -0.3, COL_BG},
    {"falling_channels_truncate", {200, 100, 0}, {0, 0, 0}, 0.3, {140, 70, 0}},
};

TEST(LerpColor, WorkedValues) {
    for (const LerpCase& c : LERP_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lerp_color(c.start, c.end, c.t), c.expected);
        // With an alpha channel the alphas are ignored and the result is the same.
        const ColorA start{c.start.r, c.start.g, c.start.b, 17};
        const ColorA end{c.end.r, c.end.g, c.end.b, 230};
        EXPECT_EQ(lerp_color(start, end, c.t), c.expected);
    }
    static_assert(std::is_same_v<decltype(lerp_color(ColorA{}, ColorA{}, 0.5)), Color>);
}

TEST(Clamp, LimitsAndOrder) {
    struct Case {
        int v, lo, hi, expected;
    };
    const Case cases[] = {
        {2, 0, 3, 2}, {5, 0, 3, 3}, {-2, 0, 3, 0}, {0, 0, 3, 0}, {3, 0, 3, 3},
        // lo above hi: lo wins whatever v is.
        {-10, 4, 2, 4}, {3, 4, 2, 4}, {10, 4, 2, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clamp(c.v, c.lo, c.hi), c.expected) << c.v << " in " << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(clamp(1.5, 0.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(clamp(0.25, 0.0, 1.0), 0.25);
    static_assert(std::is_same_v<decltype(clamp(5, 0, 3)), int>);
}

using DrawTest = ScreenTest;

TEST_F(DrawTest, FillRectCoversExactlyTheRectangle) {
    fill_rect(screen, COL_RED, {10, 20, 5, 3});
    EXPECT_EQ(at(10, 20), COL_RED);
    EXPECT_EQ(at(14, 22), COL_RED);
    EXPECT_EQ(at(15, 22), BG);
    EXPECT_EQ(at(14, 23), BG);
    EXPECT_EQ(at(9, 20), BG);
    EXPECT_EQ(at(10, 19), BG);
}

TEST_F(DrawTest, LinesIncludeBothEndPoints) {
    draw_line(screen, COL_DIVIDER, 340, 60, 340, 70);   // vertical
    draw_line(screen, COL_DIVIDER, 30, 52, 20, 52);     // horizontal, drawn right to left
    for (int y = 60; y <= 70; ++y) EXPECT_EQ(at(340, y), COL_DIVIDER) << y;
    EXPECT_EQ(at(340, 59), BG);
    EXPECT_EQ(at(340, 71), BG);
    EXPECT_EQ(at(339, 65), BG);
    EXPECT_EQ(at(341, 65), BG);
    for (int x = 20; x <= 30; ++x) EXPECT_EQ(at(x, 52), COL_DIVIDER) << x;
    EXPECT_EQ(at(19, 52), BG);
    EXPECT_EQ(at(31, 52), BG);
    EXPECT_EQ(at(25, 51), BG);
    EXPECT_EQ(at(25, 53), BG);
}

TEST_F(DrawTest, BlendMatchesTheRendererFormula) {
    struct Case {
        const char* name;
        Color over;
        int alpha;
        Color expected;
    };
    const Case cases[] = {
        {"red_200_over_bg", COL_BG, 200, {185, 52, 69}},
        {"alpha_0_leaves_it", COL_BG, 0, COL_BG},
        {"alpha_255_is_the_colour", COL_BG, 255, COL_RED},
        {"alpha_above_255_counts_as_255", COL_BG, 300, COL_RED},
        {"negative_alpha_counts_as_0", COL_BG, -5, COL_BG},
        {"over_white", {255, 255, 255}, 128, {242, 157, 167}},
    };
    // Several widths so both the four-pixel steps and the leftover pixels are checked.
    int y = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int w : {1, 3, 4, 7, 13}) {
            fill_rect(screen, c.over, {0, y, 20, 1});
            blend_rect(screen, COL_RED, c.alpha, {2, y, w, 1});
            for (int x = 2; x < 2 + w; ++x) EXPECT_EQ(at(x, y), c.expected) << "w " << w;
            EXPECT_EQ(at(1, y), c.over);
            EXPECT_EQ(at(2 + w, y), c.over);
            ++y;
        }
    }
}

// Every opacity over every channel value, each term truncated on its own,
// and the byte that no channel uses left as it was.
TEST_F(DrawTest, BlendIsExactForEveryOpacityAndValue) {
    const Color colour{230, 60, 80};
    auto* row = static_cast<Uint32*>(screen->pixels);
    auto value_at = [](int x) { return Color{x, 255 - x, (x * 7) % 256}; };
    int wrong = 0;
    for (int alpha = 1; alpha <= 254; ++alpha) {
        for (int x = 0; x < 256; ++x) {
            const Color c = value_at(x);
            row[x] = SDL_MapRGB(screen->format, static_cast<Uint8>(c.r), static_cast<Uint8>(c.g),
                                static_cast<Uint8>(c.b)) | 0xA5000000u;
        }
        blend_rect(screen, colour, alpha, {0, 0, 256, 1});
        auto mix = [&](int under, int over) { return under * (255 - alpha) / 255 + over * alpha / 255; };
        for (int x = 0; x < 256; ++x) {
            const Color c = value_at(x);
            const Color want{mix(c.r, colour.r), mix(c.g, colour.g), mix(c.b, colour.b)};
            if (at(x, 0) != want || (row[x] >> 24) != 0xA5) {
                if (wrong++ < 5) ADD_FAILURE() << "alpha " << alpha << " over " << c << ": " << at(x, 0);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DrawTest, BlendOverTheWholeWindow) {
    blend_rect(screen, COL_RED, 200, {0, 0, WIN_W, WIN_H});
    for (auto [x, y] : {std::pair{0, 0}, {WIN_W - 1, 0}, {0, WIN_H - 1}, {WIN_W - 1, WIN_H - 1},
                        {400, 300}})
        EXPECT_EQ(at(x, y), (Color{185, 52, 69})) << x << "," << y;
}

TEST_F(DrawTest, ClipRestrictsEveryOperation) {
    set_clip(screen, {100, 100, 50, 50});
    fill_rect(screen, COL_RED, {90, 90, 30, 30});
    blend_rect(screen, COL_GREEN, 128, {140, 90, 30, 30});
    draw_line(screen, COL_TEXT, 90, 145, 200, 145);
    EXPECT_EQ(at(100, 100), COL_RED);
    EXPECT_EQ(at(99, 100), BG);
    EXPECT_EQ(at(100, 99), BG);
    EXPECT_NE(at(149, 100), BG);
    EXPECT_EQ(at(150, 100), BG);
    EXPECT_EQ(at(145, 99), BG);
    EXPECT_EQ(at(100, 145), COL_TEXT);
    EXPECT_EQ(at(149, 145), COL_TEXT);
    EXPECT_EQ(at(99, 145), BG);
    EXPECT_EQ(at(150, 145), BG);

    clear_clip(screen);
    fill_rect(screen, COL_RED, {90, 90, 5, 5});
    EXPECT_EQ(at(90, 90), COL_RED);
}

// Per row of an area: the first and one past the last drawn column, or
// (0, 0) for a row with nothing drawn.
using Spans = std::vector<std::pair<int, int>>;

class RoundedTest : public ScreenTest {
protected:
    // Rows of the drawn shape within rect (and a margin around it to see spill).
    Spans spans_of(Rect rect) {
        Spans spans;
        for (int y = rect.y - 3; y < rect.bottom() + 3; ++y) {
            int first = 0, end = 0;
            for (int x = rect.x - 3; x < rect.right() + 3; ++x)
                if (drawn(x, y)) {
                    if (end == 0) first = x;
                    end = x + 1;
                }
            spans.emplace_back(first, end);
        }
        return spans;
    }

    // The shape fills whole spans, lies inside rect, is closed (no empty row),
    // is mirror-symmetric both ways, and its corners only widen toward the middle.
    void expect_rounded_shape(Rect rect, int max_cut) {
        Spans spans = spans_of(rect);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(spans[i], std::pair(0, 0)) << "above the rectangle";
            EXPECT_EQ(spans[spans.size() - 1 - i], std::pair(0, 0)) << "below the rectangle";
        }
        const int h = rect.h;
        for (int dy = 0; dy < h; ++dy) {
            auto [x0, x1] = spans[dy + 3];
            SCOPED_TRACE("row " + std::to_string(dy));
            ASSERT_LT(x0, x1) << "empty row: the shape is not closed";
            EXPECT_GE(x0, rect.x);
            EXPECT_LE(x1, rect.right());
            EXPECT_EQ(x0 - rect.x, rect.right() - x1) << "left and right cuts differ";
            EXPECT_LE(x0 - rect.x, max_cut);
            EXPECT_EQ(spans[dy + 3], spans[h - 1 - dy + 3]) << "top and bottom differ";
            for (int x = x0; x < x1; ++x) ASSERT_TRUE(drawn(x, rect.y + dy)) << "hole at " << x;
            if (dy > 0 && dy < (h + 1) / 2) {
                EXPECT_LE(x0, spans[dy + 2].first) << "not convex";
            }
        }
    }
};

TEST_F(RoundedTest, CornersAreCutAndSidesAreStraight) {
    const Rect rect{100, 100, 60, 30};
    draw_rect_rounded(screen, COL_CARD_SEL, rect, 8);
    expect_rounded_shape(rect, 8);
    // Corner pixels stay free; the straight edges begin where the corners end.
    for (auto [x, y] : {std::pair{100, 100}, {159, 100}, {100, 129}, {159, 129}})
        EXPECT_EQ(at(x, y), BG) << x << "," << y;
    EXPECT_EQ(at(108, 100), COL_CARD_SEL);
    EXPECT_EQ(at(151, 129), COL_CARD_SEL);
    EXPECT_EQ(at(100, 108), COL_CARD_SEL);
    EXPECT_EQ(at(159, 121), COL_CARD_SEL);
    EXPECT_EQ(at(130, 115), COL_CARD_SEL);
}

TEST_F(RoundedTest, RadiusZeroIsAPlainRectangle) {
    const Rect rect{10, 10, 7, 5};
    draw_rect_rounded(screen, COL_ACCENT, rect, 0);
    for (int y = 9; y <= 15; ++y)
        for (int x = 9; x <= 17; ++x)
            EXPECT_EQ(drawn(x, y), rect.contains(x, y)) << x << "," << y;
}

TEST_F(RoundedTest, OpaqueOverWhatIsBeneath) {
    fill_rect(screen, COL_RED, {0, 0, 100, 100});
    draw_rect_rounded(screen, COL_CARD, {10, 10, 50, 50}, 8);
    EXPECT_EQ(at(35, 35), COL_CARD);
    EXPECT_EQ(at(10, 10), COL_RED);
}

TEST_F(RoundedTest, RadiusTooLargeIsReducedToFit) {
    struct Case {
        const char* name;
        Rect rect;
        int radius;
    };
    const Case cases[] = {
        {"radius_6_on_10_high", {50, 50, 40, 10}, 6},
        {"radius_100_on_10_high", {50, 50, 40, 10}, 100},
        {"radius_10_on_6_wide_thumb", {50, 50, 6, 60}, 10},
        {"odd_height", {50, 50, 40, 9}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_rect(screen, BG, {0, 0, 200, 200});
        draw_rect_rounded(screen, COL_DIVIDER, c.rect, c.radius);
        const int half = std::min(c.rect.w, c.rect.h) / 2;
        expect_rounded_shape(c.rect, half);
        // The corners are quarter circles of at most half the shorter side:
        // the outermost corner pixel is free, the middle reaches both sides.
        EXPECT_FALSE(drawn(c.rect.x, c.rect.y));
        const int mid_y = c.rect.y + c.rect.h / 2;
        const int mid_x = c.rect.x + c.rect.w / 2;
        EXPECT_TRUE(drawn(c.rect.x, mid_y));
        EXPECT_TRUE(drawn(c.rect.right() - 1, mid_y));
        EXPECT_TRUE(drawn(mid_x, c.rect.y));
        EXPECT_TRUE(drawn(mid_x, c.rect.bottom() - 1));
    }
}

TEST_F(RoundedTest, CutAtTheClipEdge) {
    const Rect rect{100, 100, 60, 30};
    SDL_Surface* whole = new_screen();
    draw_rect_rounded(whole, COL_ACCENT, rect, 8);
    const Rect clip{0, 0, 130, 112};
    set_clip(screen, clip);
    draw_rect_rounded(screen, COL_ACCENT, rect, 8);
    // Inside the clip exactly the unclipped shape; outside it nothing.
    for (int y = 95; y < 135; ++y)
        for (int x = 95; x < 165; ++x)
            ASSERT_EQ(at(x, y), clip.contains(x, y) ? pixel_at(whole, x, y) : BG) << x << "," << y;
    SDL_FreeSurface(whole);
}

class OutlineTest : public RoundedTest {
protected:
    // Pixels drawn by `draw` on a fresh surface, within the given area.
    template <class Draw>
    std::set<std::pair<int, int>> pixels_of(Rect area, Draw draw) {
        SDL_Surface* s = new_screen();
        draw(s);
        std::set<std::pair<int, int>> set;
        for (int y = area.y; y < area.bottom(); ++y)
            for (int x = area.x; x < area.right(); ++x)
                if (pixel_at(s, x, y) != BG) set.emplace(x, y);
        SDL_FreeSurface(s);
        return set;
    }
};

// The band is the filled shape minus the shape inset by the band's width,
// whose corners share the outer ones' centres: nothing outside the fill,
// nothing inside the inner shape, no gap anywhere between (corners included).
TEST_F(OutlineTest, BandBetweenTheShapeAndItsInset) {
    struct Case {
        const char* name;
        Rect rect;
        int radius, width;
    };
    const Case cases[] = {
        {"card_outline_2", {200, 200, 80, 40}, 10, 2},
        {"default_width_1", {200, 200, 80, 40}, 8, 1},
        {"wide_band_3", {200, 200, 80, 40}, 10, 3},
        {"band_wider_than_radius", {200, 200, 80, 40}, 4, 6},
        {"radius_too_large", {200, 200, 80, 20}, 30, 2},
    };
    const Rect area{190, 190, 100, 60};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto band = pixels_of(area, [&](SDL_Surface* s) {
            draw_rect_rounded_outline(s, COL_ACCENT, c.rect, c.radius, c.width);
        });
        auto outer = pixels_of(area, [&](SDL_Surface* s) {
            draw_rect_rounded(s, COL_ACCENT, c.rect, c.radius);
        });
        const int fitted = std::min(c.radius, std::min(c.rect.w, c.rect.h) / 2);
        const Rect inset{c.rect.x + c.width, c.rect.y + c.width, c.rect.w - 2 * c.width,
                         c.rect.h - 2 * c.width};
        auto inner = pixels_of(area, [&](SDL_Surface* s) {
            draw_rect_rounded(s, COL_ACCENT, inset, std::max(0, fitted - c.width));
        });
        std::set<std::pair<int, int>> expected;
        for (auto p : outer)
            if (!inner.count(p)) expected.insert(p);
        EXPECT_EQ(band, expected);
    }
}

TEST_F(OutlineTest, ReadableExample) {
    const Rect rect{200, 200, 80, 40};
    fill_rect(screen, COL_CARD_SEL, rect);
    draw_rect_rounded_outline(screen, COL_ACCENT, rect, 10, 2);
    // Left and top sides two pixels thick, the inside left as it was.
    EXPECT_EQ(at(200, 220), COL_ACCENT);
    EXPECT_EQ(at(201, 220), COL_ACCENT);
    EXPECT_EQ(at(202, 220), COL_CARD_SEL);
    EXPECT_EQ(at(240, 200), COL_ACCENT);
    EXPECT_EQ(at(240, 201), COL_ACCENT);
    EXPECT_EQ(at(240, 202), COL_CARD_SEL);
    EXPECT_EQ(at(279, 220), COL_ACCENT);
    EXPECT_EQ(at(240, 239), COL_ACCENT);
    EXPECT_EQ(at(240, 220), COL_CARD_SEL);
    // At the corner: the outermost pixel is outside the shape, the band bends
    // through the diagonal, and the inside of the corner is untouched.
    EXPECT_EQ(at(200, 200), COL_CARD_SEL);
    EXPECT_EQ(at(203, 203), COL_ACCENT);
    EXPECT_EQ(at(206, 206), COL_CARD_SEL);
}

TEST_F(OutlineTest, BandFillingTheWholeShape) {
    const Rect rect{20, 20, 30, 8};
    auto band = pixels_of({10, 10, 50, 30}, [&](SDL_Surface* s) {
        draw_rect_rounded_outline(s, COL_ACCENT, rect, 3, 4);
    });
    auto fill = pixels_of({10, 10, 50, 30}, [&](SDL_Surface* s) {
        draw_rect_rounded(s, COL_ACCENT, rect, 3);
    });
    EXPECT_EQ(band, fill);
}

TEST_F(OutlineTest, CutAtTheClipEdge) {
    set_clip(screen, {0, 0, 240, 600});
    draw_rect_rounded_outline(screen, COL_ACCENT, {200, 200, 80, 40}, 10, 2);
    EXPECT_EQ(at(200, 220), COL_ACCENT);
    EXPECT_EQ(at(239, 200), COL_ACCENT);
    EXPECT_EQ(at(240, 200), BG);
    EXPECT_EQ(at(279, 220), BG);
}

}  // namespace
