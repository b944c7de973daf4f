// The top bar, the divider and the status line as drawn in the window.
#include <unistd.h>

#include "app_support.h"
#include "screen/texts.h"

namespace {

constexpr Rect STATUS_ROW{0, 566, WIN_W, 30};
constexpr Rect PATH_LABEL{16, 38, 400, 14};

TEST_F(AppTest, TopBarDividerAndButtonsWhereTheyBelong) {
    start_with_target();
    move_mouse(300, 300);
    step();
    // The top bar fills rows 0 to 51 across the full width, and row 52 is the divider.
    EXPECT_EQ(pixel(5, 5), COL_TOPBAR);
    EXPECT_EQ(pixel(799, 51), COL_TOPBAR);
    EXPECT_EQ(pixel(0, 52), COL_DIVIDER);
    EXPECT_EQ(pixel(799, 52), COL_DIVIDER);
    // A vertical divider at x 340 runs from below the bar to the bottom row.
    EXPECT_EQ(pixel(340, 53), COL_DIVIDER);
    EXPECT_EQ(pixel(340, 599), COL_DIVIDER);
    EXPECT_EQ(pixel(485, 38), COL_ACCENT);       // Save, left of its label
    EXPECT_EQ(pixel(683, 38), (Color{80, 80, 110}));  // Browse
    EXPECT_EQ(pixel(480, 10), COL_TOPBAR);       // the rounded corner is cut
}

TEST_F(AppTest, SaveButtonLightensUnderTheMouse) {
    start_with_target();
    move_mouse(600, 20);
    // A tenth of a second under the mouse lightens Save. Moving away for 0.05 s takes it partway
    // back, not all the way.
    step(0.1);
    EXPECT_EQ(pixel(485, 38), (Color{95, 155, 255}));
    move_mouse(300, 300);
    step(0.05);
    EXPECT_EQ(pixel(485, 38), (Color{77, 137, 255}));
}

TEST(TopBarTexts, PathLabelKeepsTheEndOfLongPaths) {
    std::string p49 = "/" + std::string(44, 'x') + ".pyw";
    ASSERT_EQ(p49.size(), 49u);
    EXPECT_EQ(path_label(p49), p49);
    std::string p50 = "/\u00e9" + std::string(44, 'x') + ".pyw";  // 50 code points, 51 bytes
    // Fifty code points exceed 49, so the label keeps the last 48, the 44 "x" and ".pyw", and
    // drops "/" and "é".
    EXPECT_EQ(path_label(p50), "\u2026" + std::string(44, 'x') + ".pyw");
}

TEST_F(AppTest, PathLabelColourFollowsTheFile) {
    start_with_target();
    move_mouse(300, 300);
    step();
    EXPECT_TRUE(has_colour(PATH_LABEL, COL_GREEN));
    ASSERT_EQ(unlink(target().c_str()), 0);
    // The colour is chosen again on each frame from whether the file exists, so deleting the file
    // and writing it back both show at the next step.
    step();
    EXPECT_TRUE(has_colour(PATH_LABEL, COL_RED));
    EXPECT_FALSE(has_colour(PATH_LABEL, COL_GREEN));
    write_file(target(), "back");
    step();
    EXPECT_TRUE(has_colour(PATH_LABEL, COL_GREEN));
}

TEST_F(AppTest, StatusFadesInItsLastHalfSecond) {
    start_with_target();
    move_mouse(300, 300);
    app->_set_status("\u2713  Saved as v001_2025-01-01_10-00", COL_GREEN);
    step(0.0);
    EXPECT_TRUE(has_colour(STATUS_ROW, COL_GREEN));
    // After 3.25 s the message is partway through its fade. A further 0.25 s clears the timer, and
    // the row right of the divider is plain background.
    step(3.25);
    EXPECT_TRUE(has_colour(STATUS_ROW, (Color{37, 112, 67})));
    EXPECT_FALSE(has_colour(STATUS_ROW, COL_GREEN));
    step(0.25);
    EXPECT_EQ(app->status_timer, 0.0);
    for (int x = 341; x < WIN_W; x += 3) ASSERT_EQ(pixel(x, 580), COL_BG);
}

TEST_F(AppTest, WideStatusStartsLeftOfTheDivider) {
    start_with_target();
    move_mouse(300, 300);
    // A full block has no side bearing, so its first column is the text's x.
    std::string msg = "\u2588";
    TextSize size;
    // The message grows until it is more than 40 pixels wider than the right pane, so centring
    // puts its start left of the divider.
    do {
        msg += 'W';
        size = text_size(*app->font_medium, msg);
    } while (size.w <= RIGHT_W + 40);
    app->_set_status(msg, COL_RED);
    step(0.0);
    int leftmost = -1;
    for (int x = 0; x < WIN_W && leftmost < 0; ++x)
        for (int y = STATUS_ROW.y; y < STATUS_ROW.bottom(); ++y)
            if (pixel(x, y) == COL_RED) {
                leftmost = x;
                break;
            }
    // A negative difference is floored. For example, 41 pixels too wide gives an offset of -21,
    // not -20.
    EXPECT_EQ(leftmost, RIGHT_X + floor_div(RIGHT_W - size.w, 2));
}

}  // namespace
