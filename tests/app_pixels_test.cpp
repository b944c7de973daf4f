// A frame fills the background only where no opaque shape will lie. Whatever
// the window held before, every pixel of a frame must come out as if the
// whole window had been filled with the background first: each state below
// is drawn over two different colours and over the background, and the
// three frames must be the same to the last pixel.
#include <cstdio>
#include <functional>
#include <vector>

#include "app_support.h"

namespace {

struct FrameCase {
    const char* label;
    int versions;                              // version folders v001..vN, 3 lines each
    std::function<void(VersionChangerApp&)> set_up;  // after the rescan
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }

class FrameOverAnything : public AppTest, public ::testing::WithParamInterface<FrameCase> {
protected:
    void make_versions(int n) {
        for (int i = 1; i <= n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "versions/v%03d_2025-03-09_14-05", i);
            make_dirs(tmp / name);
            write_file(tmp / (std::string(name) + "/zephlorin.pyw"), "a = 1\nb = 2\nprint(a + b)\n");
        }
        app->_refresh_versions();
    }

    // The frame drawn over a window filled with `beneath`, pixel by pixel.
    std::vector<Uint32> frame_over(Color beneath) {
        fill_rect(app->screen, beneath, Rect{0, 0, WIN_W, WIN_H});
        app->step(0.0);  // no time passes: hovers and timers stay as they are
        std::vector<Uint32> pixels;
        for (int y = 0; y < WIN_H; ++y) {
            const auto* row = reinterpret_cast<const Uint32*>(
                static_cast<const Uint8*>(app->screen->pixels) + y * app->screen->pitch);
            pixels.insert(pixels.end(), row, row + WIN_W);
        }
        return pixels;
    }
};

// Where two frames differ first, and how many pixels differ.
std::string difference(const std::vector<Uint32>& a, const std::vector<Uint32>& b) {
    std::size_t count = 0, first = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && count++ == 0) first = i;
    if (count == 0) return "none";
    return std::to_string(count) + " pixels, the first at (" + std::to_string(first % WIN_W) +
           ", " + std::to_string(first / WIN_W) + ")";
}

TEST_P(FrameOverAnything, IsTheFrameOverTheBackground) {
    start_with_target();
    make_versions(GetParam().versions);
    move_mouse(600, 590);
    GetParam().set_up(*app);
    const auto over_background = frame_over(COL_BG);
    EXPECT_EQ(difference(frame_over(Color{255, 0, 255}), over_background), "none");
    EXPECT_EQ(difference(frame_over(Color{0, 255, 0}), over_background), "none");
}

void nothing(VersionChangerApp&) {}

void select_first(VersionChangerApp& app) { app.selected_idx = 0; }

void select_with_content(VersionChangerApp& app, const std::string& content) {
    write_file(app.versions[0].pyw_path, content);
    app.selected_idx = 0;
}

INSTANTIATE_TEST_SUITE_P(
    States, FrameOverAnything,
    ::testing::Values(
        FrameCase{"no_versions", 0, nothing},
        FrameCase{"cards_none_selected", 3, nothing},
        FrameCase{"selected", 3, select_first},
        FrameCase{"twenty_line_preview", 3,
                  [](VersionChangerApp& app) {
                      std::string text;
                      for (int i = 0; i < 25; ++i) text += "line " + std::to_string(i) + "\n";
                      select_with_content(app, text);
                  }},
        FrameCase{"empty_file", 3, [](VersionChangerApp& app) { select_with_content(app, ""); }},
        FrameCase{"one_line", 3, [](VersionChangerApp& app) { select_with_content(app, "x\n"); }},
        FrameCase{"missing_file", 3,
                  [](VersionChangerApp& app) {
                      std::remove(app.versions[0].pyw_path.c_str());
                      app.selected_idx = 0;
                  }},
        FrameCase{"scrolled_between_cards", 20,
                  [](VersionChangerApp& app) {
                      app.scroll_offset = 40;  // cards cut at both ends of the viewport
                      app.selected_idx = 1;
                  }},
        FrameCase{"scrolled_to_the_end", 20,
                  [](VersionChangerApp& app) {
                      app._update_max_scroll();
                      app.scroll_offset = app.max_scroll;
                      app.selected_idx = 19;
                  }},
        FrameCase{"hovered_card_and_button", 3,
                  [](VersionChangerApp& app) {
                      SDL_WarpMouseInWindow(app.window, 250, LIST_Y + 30);
                      app.entry_buttons[0].load._hover_t = 0.6;
                      app.btn_save._hover_t = 0.3;
                  }},
        FrameCase{"status_and_banner", 3,
                  [](VersionChangerApp& app) {
                      app._set_status("\u2713  Saved as v003_2025-03-09_14-05", COL_GREEN);
                      app.status_timer = 0.2;  // fading
                      app.confirm_delete_idx = 1;
                      app.confirm_timer = 4.0;
                      app.selected_idx = 2;
                  }},
        FrameCase{"overlay", 3,
                  [](VersionChangerApp& app) {
                      app.selected_idx = 0;
                      app.path_input_active = true;
                      app.path_input_text = std::string(200, 'p');
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
