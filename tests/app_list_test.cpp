// The version list, its delete confirmation and the details panel, on real
// version folders in a headless window.
#include <cstdio>

#include "app_support.h"
#include "screen/texts.h"

namespace {

using namespace std::string_literals;

constexpr Color PREVIEW_BOX{30, 30, 42};

class ListTest : public AppTest {
protected:
    // Version folders v001..vN made directly on disk, then a rescan.
    void make_versions(int n, const std::string& content = "a\n") {
        for (int i = 1; i <= n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "versions/v%03d_2025-03-09_14-05", i);
            make_dirs(tmp / name);
            write_file(tmp / (std::string(name) + "/zephlorin.pyw"), content);
        }
        app->_refresh_versions();
    }
    // Top and height of the scroll thumb in column 336, or {-1, 0} for none.
    std::pair<int, int> thumb() const {
        int top = -1, height = 0;
        for (int y = LIST_Y; y < WIN_H; ++y) {
            if (pixel(336, y) == COL_DIVIDER) {
                if (top < 0) top = y;
                ++height;
            }
        }
        return {top, height};
    }
    // From the first to the last row of the preview box's fill in column 780,
    // below the details rows (text may cover the fill in between).
    int preview_box_height() const {
        int first = -1, last = -2;
        for (int y = 150; y < WIN_H; ++y) {
            if (pixel(780, y) != PREVIEW_BOX) continue;
            if (first < 0) first = y;
            last = y;
        }
        return last - first + 1;
    }
    void press_load(int card) { push_press(200, LIST_Y + 76 * card + 30); }
    void press_delete(int card) { push_press(270, LIST_Y + 76 * card + 30); }
};

TEST_F(ListTest, ScrollLimitAndThumbGeometry) {
    struct Case {
        int entries, max_scroll, thumb_h, top_at_end;
    };
    const Case cases[] = {
        {7, 0, 0, -1},
        {8, 76, 465, 127},
        {100, 7068, 37, 555},
        {121, 8664, 30, 562},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        TempDir fresh;
        app.reset();
        write_file(fresh / "zephlorin.pyw", "x");
        app = std::make_unique<VersionChangerApp>(fresh.path());
        for (int i = 1; i <= c.entries; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "versions/v%03d_2025-03-09_14-05", i);
            make_dirs(fresh / name);
        }
        app->_refresh_versions();
        EXPECT_EQ(app->max_scroll, c.max_scroll);
        move_mouse(600, 300);
        step();
        if (c.max_scroll == 0) {
            EXPECT_EQ(thumb().first, -1);
            push_wheel(-3);
            step();
            EXPECT_EQ(app->scroll_offset, 0);
            continue;
        }
        EXPECT_EQ(thumb(), std::make_pair(LIST_Y, c.thumb_h));
        app->scroll_offset = c.max_scroll;
        step();
        EXPECT_EQ(thumb(), std::make_pair(c.top_at_end, c.thumb_h));
    }
}

TEST_F(ListTest, WheelScrollsOnlyLeftOfTheDivider) {
    start_with_target();
    make_versions(20);
    move_mouse(339, 10);  // over the top bar, still left of the divider
    step();
    push_wheel(-2);
    step();
    EXPECT_EQ(app->scroll_offset, 60);
    push_wheel(5);
    step();
    EXPECT_EQ(app->scroll_offset, 0);
    push_wheel(-1000);
    step();
    EXPECT_EQ(app->scroll_offset, app->max_scroll);

    move_mouse(340, 300);
    step();
    push_wheel(3);
    step();
    EXPECT_EQ(app->scroll_offset, app->max_scroll);
}

TEST_F(ListTest, PressesSelectOnlyVisibleCards) {
    start_with_target();
    make_versions(10);
    step();
    push_press(100, LIST_Y + 76 + 10);  // second card
    step();
    EXPECT_EQ(app->selected_idx, 1);
    push_press(100, LIST_Y + 72);  // the gap between the first two cards
    step();
    EXPECT_EQ(app->selected_idx, 1);

    // Scrolled by half a card, the first card's top hides under the top bar.
    app->scroll_offset = 40;
    step();
    push_press(100, LIST_Y - 5);
    push_press(200, LIST_Y - 1);  // where its Load button would be
    step();
    EXPECT_EQ(app->selected_idx, 1);
    EXPECT_TRUE(app->status_msg.empty());
}

TEST_F(ListTest, RightPressSelectsButNeverLoadsOrDeletes) {
    start_with_target("current");
    make_versions(2, "old");
    step();
    press_delete(0);
    step();
    push_press(200, LIST_Y + 76 + 30, SDL_BUTTON_RIGHT);  // Load of the second card
    push_press(270, LIST_Y + 30, SDL_BUTTON_RIGHT);       // Delete of the first
    step();
    EXPECT_EQ(app->selected_idx, 0);
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
    EXPECT_EQ(read_file(target()), "current");
    EXPECT_EQ(app->versions.size(), 2u);
}

TEST_F(ListTest, LoadButtonRestoresAndSelects) {
    start_with_target("current");
    make_versions(3, "old");
    write_file(app->versions[2].pyw_path, "oldest");
    step();
    press_load(2);
    step();
    EXPECT_EQ(read_file(target()), "oldest");
    EXPECT_EQ(app->selected_idx, 2);
    EXPECT_EQ(app->status_msg, "\u2713  Loaded v001_2025-03-09_14-05  \u2192  zephlorin.pyw");
}

TEST_F(ListTest, ConfirmationLife) {
    start_with_target();
    make_versions(3);
    step();

    // D deletes the armed entry.
    press_delete(1);
    step();
    ASSERT_EQ(app->confirm_delete_idx, 1);
    EXPECT_DOUBLE_EQ(app->confirm_timer, 5.0 - 1.0 / 60);
    push_key(SDLK_d, KMOD_NONE, "d");
    step();
    EXPECT_EQ(app->status_msg, "\u2713  Deleted v002_2025-03-09_14-05");
    ASSERT_EQ(app->versions.size(), 2u);
    EXPECT_FALSE(app->confirm_delete_idx.has_value());

    // Another key, or a mouse press anywhere, clears it.
    press_delete(0);
    step();
    push_key(SDLK_x, KMOD_NONE, "x");
    step();
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
    press_delete(0);
    step();
    push_press(600, 400, SDL_BUTTON_MIDDLE);
    step();
    EXPECT_FALSE(app->confirm_delete_idx.has_value());

    // Arming another entry re-arms with a fresh time.
    press_delete(0);
    step(2.0);
    press_delete(1);
    step(0.0);
    EXPECT_EQ(app->confirm_delete_idx, 1);
    EXPECT_DOUBLE_EQ(app->confirm_timer, 5.0);

    // It runs out after 5 s; a later D deletes nothing.
    step(4.9);
    EXPECT_EQ(app->confirm_delete_idx, 1);
    step(0.1);
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
    push_key(SDLK_d, KMOD_NONE, "d");
    step();
    EXPECT_EQ(app->versions.size(), 2u);

    // A rescan clears it.
    press_delete(0);
    step();
    app->_refresh_versions();
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
}

TEST_F(ListTest, BannerBlendsOverStatusLine) {
    start_with_target();
    make_versions(1);
    step();
    press_delete(0);
    step();
    // (230,60,80) at 200/255 over the background (25,25,35), left of the text.
    const Color c = pixel(5, 590);
    EXPECT_NEAR(c.r, 185, 1);
    EXPECT_NEAR(c.g, 52, 1);
    EXPECT_NEAR(c.b, 69, 1);
    EXPECT_EQ(pixel(5, 567), COL_BG);
}

TEST(ListTexts, SizeTexts) {
    struct Case {
        std::uint64_t bytes;
        const char* card;
        const char* details;
    };
    const Case cases[] = {
        {0, "0.0 KB", "0.00 KB  (0 bytes)"},
        {128, "0.1 KB", "0.12 KB  (128 bytes)"},
        {256, "0.2 KB", "0.25 KB  (256 bytes)"},
        {384, "0.4 KB", "0.38 KB  (384 bytes)"},
        {640, "0.6 KB", "0.62 KB  (640 bytes)"},
        {1024, "1.0 KB", "1.00 KB  (1024 bytes)"},
        {1536, "1.5 KB", "1.50 KB  (1536 bytes)"},
        {1126, "1.1 KB", "1.10 KB  (1126 bytes)"},
        {10485760, "10240.0 KB", "10240.00 KB  (10485760 bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card_size_text(c.bytes), c.card) << c.bytes;
        EXPECT_EQ(details_size_text(c.bytes), c.details) << c.bytes;
    }
}

TEST(ListTexts, DateTimeAndPathTexts) {
    EXPECT_EQ(card_date_time("2024-05-01_14-30"), "2024-05-01   14:30");
    DateTimeTexts odd = split_date_time("2025-13-40_99-99");
    EXPECT_EQ(odd.date, "2025-13-40");
    EXPECT_EQ(odd.time, "99:99");
    EXPECT_EQ(relative_path("/a/b/versions/v001", "/a/b"), "versions/v001");
    EXPECT_EQ(relative_path("versions/v001", ""), "versions/v001");
    EXPECT_EQ(relative_path("/a/b/versions/v001", "/a/b/"), "versions/v001");
}

TEST_F(ListTest, PreviewBoxFollowsLineCount) {
    struct Case {
        std::string content;
        int height;
    };
    std::string lines25;
    for (int i = 0; i < 25; ++i) lines25 += "x\n";
    const Case cases[] = {{"", 10}, {"one line\n", 24}, {lines25, 290}};
    start_with_target();
    make_versions(1);
    move_mouse(600, 590);
    for (const Case& c : cases) {
        write_file(app->versions[0].pyw_path, c.content);
        app->selected_idx = 0;
        step();
        EXPECT_EQ(preview_box_height(), c.height) << c.content.size();
    }
}

TEST_F(ListTest, MissingVersionFileShowsPlaceholder) {
    start_with_target();
    make_versions(1);
    std::remove(app->versions[0].pyw_path.c_str());
    app->_refresh_versions();
    EXPECT_EQ(app->versions[0].size, 0u);
    app->selected_idx = 0;
    step();
    EXPECT_EQ(preview_box_height(), 24);
}

TEST_F(ListTest, OddPreviewLinesDrawWithoutFailing) {
    start_with_target();
    make_versions(1);
    std::string odd("nul\0inside\ttab\x01\x7f\xff\xfe end\r\n"s);
    odd += std::string(300, 'w') + "\n" + "\xEF\xBF\xBD\n";
    write_file(app->versions[0].pyw_path, odd);
    app->selected_idx = 0;
    step();
    EXPECT_EQ(preview_box_height(), 14 * 3 + 10);
    for (int x = 789; x < WIN_W; ++x)  // the long line is cut at the box's edge
        for (int y = 150; y < 400; ++y) ASSERT_EQ(pixel(x, y), COL_BG) << x << "," << y;
}

TEST_F(ListTest, PreviewCutCountsCodePoints) {
    std::string line;
    for (int i = 0; i < 80; ++i) line += "\u00e9";  // two bytes each
    start_with_target();
    make_versions(1);
    write_file(app->versions[0].pyw_path, line + "\n");
    app->selected_idx = 0;
    step();
    ASSERT_EQ(app->preview.lines().size(), 1u);
    EXPECT_EQ(app->preview.lines()[0], line.substr(0, 140));  // 70 code points
}

TEST_F(ListTest, EmptyPanelAndHoverColours) {
    start_with_target();
    make_versions(2);
    move_mouse(100, LIST_Y + 76 + 3);  // over the second card
    app->selected_idx = 0;
    step();
    EXPECT_EQ(pixel(20, LIST_Y + 76 + 3), lerp_color(COL_CARD, COL_CARD_SEL, 0.5));
    EXPECT_EQ(pixel(20, LIST_Y + 3), COL_CARD_SEL);
    EXPECT_EQ(pixel(8, LIST_Y + 35), COL_ACCENT);  // the selected card's outline

    move_mouse(600, 590);
    app->selected_idx.reset();
    step();
    EXPECT_EQ(pixel(20, LIST_Y + 3), COL_CARD);
}

// A card lights under the pointer the frame sampled, as the buttons do,
// even when SDL's pointer has moved on before the list is drawn.
TEST_F(ListTest, CardHoverUsesTheFramesPointerSample) {
    start_with_target();
    make_versions(2);
    move_mouse(100, LIST_Y + 76 + 3);  // over the second card
    step();
    move_mouse(600, 590);
    app->_draw_frame();
    EXPECT_EQ(pixel(20, LIST_Y + 76 + 3), lerp_color(COL_CARD, COL_CARD_SEL, 0.5));
    EXPECT_EQ(pixel(20, LIST_Y + 3), COL_CARD);
}

}  // namespace
