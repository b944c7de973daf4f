// Button: the hover animation frame by frame, which presses click it, the
// colours it is drawn in, and where its label lands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fonts.h"
#include "screen/button.h"
#include "screen/text.h"
#include "screen_pixels.h"

namespace {

constexpr Rect RECT{10, 20, 60, 24};

struct HoverCase {
    const char* name;
    double start_t;
    bool mouse_inside;
    bool visible;
    double dt;
    std::vector<double> expected;  // _hover_t after each update
};

// Each update covers min(1, 10·dt) of the way to the target (1 hovered, 0 not).
const HoverCase HOVER_CASES[] = {
    {"dt_0.02_a_fifth_each_time", 0.0, true, true, 0.02, {0.2, 0.36, 0.488, 0.5904}},
    {"dt_0.1_lands_on_target", 0.0, true, true, 0.1, {1.0, 1.0}},
    {"dt_0.1_from_between", 0.37, true, true, 0.1, {1.0}},
    {"long_frame_lands_on_target", 0.3, true, true, 4.0, {1.0}},
    {"dt_0_leaves_it", 0.5, true, true, 0.0, {0.5, 0.5}},
    {"dt_0_leaves_it_unhovered", 0.5, false, true, 0.0, {0.5}},
    {"leaving_falls_back", 1.0, false, true, 0.02, {0.8, 0.64, 0.512}},
    {"leaving_with_long_frame", 0.7, false, true, 0.1, {0.0}},
    {"invisible_falls_back_under_the_mouse", 1.0, true, false, 0.02, {0.8, 0.64}},
};

TEST(ButtonHover, StepsTowardTheTarget) {
    for (const HoverCase& c : HOVER_CASES) {
        SCOPED_TRACE(c.name);
        Button b(RECT, "", COL_ACCENT, nullptr);
        b._hover_t = c.start_t;
        b.visible = c.visible;
        const int mx = c.mouse_inside ? 30 : 200, my = 30;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            b.update(c.dt, mx, my);
            EXPECT_NEAR(b._hover_t, c.expected[i], 1e-12) << "after update " << i + 1;
            EXPECT_EQ(b.hovered, c.mouse_inside && c.visible);
        }
        if (c.dt >= 0.1) {
            EXPECT_EQ(b._hover_t, c.expected.back()) << "exactly";
        }
    }
}

TEST(ButtonHover, AtSixtyFramesPasses0_9OnThe13thUpdate) {
    Button b(RECT, "", COL_ACCENT, nullptr);
    for (int i = 1; i <= 12; ++i) {
        b.update(1.0 / 60, 30, 30);
        EXPECT_LT(b._hover_t, 0.9) << "update " << i;
    }
    b.update(1.0 / 60, 30, 30);
    EXPECT_GT(b._hover_t, 0.9);
}

// Column x and row y are inside; column x + w and row y + h are outside.
TEST(ButtonEdges, HoverAndClickAgree) {
    struct Point {
        int x, y;
        bool inside;
    };
    const Rect r = RECT;
    const Point points[] = {
        {r.x, r.y, true},
        {r.x + r.w - 1, r.y + r.h - 1, true},
        {r.x, r.y + r.h - 1, true},
        {r.x + r.w - 1, r.y, true},
        {r.x + r.w, r.y + 5, false},
        {r.x + 5, r.y + r.h, false},
        {r.x - 1, r.y + 5, false},
        {r.x + 5, r.y - 1, false},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        Button b(r, "", COL_ACCENT, nullptr);
        b.update(0.1, p.x, p.y);
        EXPECT_EQ(b.hovered, p.inside);
        EXPECT_EQ(b.clicked({1, p.x, p.y}), p.inside);
    }
}

TEST(ButtonClicked, PrimaryButtonOnlyAndVisibleOnly) {
    Button b(RECT, "Save", COL_ACCENT, nullptr);
    EXPECT_TRUE(b.clicked({1, 30, 30}));
    for (int button : {2, 3, 4, 5, 0}) EXPECT_FALSE(b.clicked({button, 30, 30})) << button;
    // A press counts whether or not the button was lit, and changes no hover state.
    b._hover_t = 0.0;
    EXPECT_TRUE(b.clicked({1, 30, 30}));
    EXPECT_FALSE(b.hovered);
    EXPECT_EQ(b._hover_t, 0.0);
    b.visible = false;
    EXPECT_FALSE(b.clicked({1, 30, 30}));
}

class ButtonDrawTest : public ScreenTest {
protected:
    Font medium{find_font_file("arial", false), 14, false};
    Font title{find_font_file("arial", true), 20, true};
};

TEST_F(ButtonDrawTest, FillColourFollowsTheHover) {
    struct Case {
        const char* name;
        Color base;
        double t;
        Color expected;
    };
    const Case cases[] = {
        {"accent_rest", COL_ACCENT, 0.0, {60, 120, 255}},
        {"accent_half", COL_ACCENT, 0.5, {77, 137, 255}},
        {"accent_lit", COL_ACCENT, 1.0, {95, 155, 255}},
        {"green_rest", COL_GREEN, 0.0, {50, 200, 100}},
        {"green_half", COL_GREEN, 0.5, {67, 217, 117}},
        {"green_lit", COL_GREEN, 1.0, {85, 235, 135}},
        {"red_rest", COL_RED, 0.0, {230, 60, 80}},
        {"red_half", COL_RED, 0.5, {242, 77, 97}},
        {"red_lit_capped_at_255", COL_RED, 1.0, {255, 95, 115}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button b(RECT, "", c.base, &medium);
        b._hover_t = c.t;
        b.draw(screen);
        // Left of the middle row, away from the corners and any label.
        EXPECT_EQ(at(RECT.x + 2, RECT.y + RECT.h / 2), c.expected);
        EXPECT_EQ(at(RECT.right() - 3, RECT.y + RECT.h / 2), c.expected);
    }
}

TEST_F(ButtonDrawTest, CornersUseTheRadius) {
    Button b(RECT, "", COL_ACCENT, &medium, COL_TEXT, 7);
    b.draw(screen);
    EXPECT_EQ(at(RECT.x, RECT.y), BG);
    EXPECT_EQ(at(RECT.x + 7, RECT.y), COL_ACCENT);
    Button square({100, 100, 20, 20}, "", COL_ACCENT, &medium, COL_TEXT, 0);
    square.draw(screen);
    EXPECT_EQ(at(100, 100), COL_ACCENT);
}

TEST_F(ButtonDrawTest, InvisibleDrawsNothing) {
    Button b(RECT, "Save", COL_ACCENT, &medium);
    b.visible = false;
    b.draw(screen);
    for (int y = RECT.y - 5; y < RECT.bottom() + 5; ++y)
        for (int x = RECT.x - 5; x < RECT.right() + 5; ++x) ASSERT_EQ(at(x, y), BG);
}

// The label's top-left corner is (x + w/2 − lw/2, y + h/2 − lh/2) with every
// half rounded down, and a label wider than the button spills over both sides.
// The expected picture is the fill plus the label drawn at that corner.
TEST_F(ButtonDrawTest, LabelCentredWithFloorHalves) {
    struct Case {
        const char* name;
        Rect rect;
        const char* label;
    };
    const Case cases[] = {
        {"label_in_even_rect", {10, 20, 60, 24}, "Load"},
        {"label_in_even_rect_2", {10, 20, 60, 24}, "Save"},
        {"odd_rect", {11, 21, 61, 25}, "Browse"},
        {"label_spills_over", {200, 100, 20, 24}, "A label far wider than its button"},
    };
    int odd_widths = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextSize label = text_size(title, c.label);
        ASSERT_GT(label.w, 0);
        odd_widths += label.w % 2;
        // The title font's line is odd (23 rows), so rounding down matters vertically.
        EXPECT_EQ(label.h % 2, 1) << "pick a font with an odd line height";
        const int lx = c.rect.x + c.rect.w / 2 - label.w / 2;
        const int ly = c.rect.y + c.rect.h / 2 - label.h / 2;

        SDL_Surface* expected = new_screen();
        draw_rect_rounded(expected, COL_ACCENT, c.rect, 7);
        draw_text(expected, title, c.label, COL_TEXT, lx, ly);

        fill_rect(screen, BG, {0, 0, WIN_W, WIN_H});
        Button b(c.rect, c.label, COL_ACCENT, &title);
        b.draw(screen);
        EXPECT_TRUE(same_pixels(screen, expected));
        SDL_FreeSurface(expected);
    }
    EXPECT_GT(odd_widths, 0) << "no label with an odd width: horizontal rounding goes unchecked";
    // The spilling label really reaches past both sides of its button.
    bool left = false, right = false;
    for (int y = 100; y < 124; ++y)
        for (int x = 0; x < WIN_W; ++x) {
            left = left || (x < 200 && at(x, y) != BG);
            right = right || (x >= 220 && at(x, y) != BG);
        }
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
}

}  // namespace
