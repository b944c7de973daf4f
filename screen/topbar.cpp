// The top bar (title, target path, Save and Browse), the vertical divider and
// the status line at the foot of the right half.
#include <SDL.h>

#include <algorithm>

#include "app/version_changer.h"
#include "base/utf8.h"
#include "screen/texts.h"
#include "store/version_ops.h"

// Long paths keep their end, where the file name is.
std::string path_label(const std::string& path) {
    if (utf8_fewer_than(path, 50)) return path;
    return "\u2026" + std::string(utf8_last(path, 48));
}

namespace {

constexpr Rect TOPBAR{0, 0, WIN_W, TOPBAR_H};

}  // namespace

void VersionChangerApp::_cover_topbar(std::vector<Rect>& opaque) const { opaque.push_back(TOPBAR); }

void VersionChangerApp::_draw_topbar() {
    fill_rect(screen, COL_TOPBAR, TOPBAR);
    draw_line(screen, COL_DIVIDER, 0, TOPBAR_H, WIN_W, TOPBAR_H);

    draw_text_at(screen, *font_title, TITLE_TEXT, COL_TEXT, 16, TOPBAR_H / 2, Anchor::start,
                 Anchor::centre);

    // Checked every frame so the colour follows the file as it comes and goes.
    Color path_color = is_regular_file(main_pyw) ? COL_GREEN : COL_RED;
    draw_text(screen, *font_small, path_label(main_pyw), path_color, 16, TOPBAR_H - 14);

    btn_save.draw(screen);
    btn_browse.draw(screen);
}

void VersionChangerApp::_draw_divider() {
    draw_line(screen, COL_DIVIDER, LEFT_W, TOPBAR_H, LEFT_W, WIN_H);
}

void VersionChangerApp::_draw_status() {
    if (status_timer <= 0.0 || status_msg.empty()) return;
    // Full colour until the last half second, then a linear fade to the background.
    double fade = std::min(1.0, status_timer / 0.5);
    Color color = lerp_color(COL_BG, status_color, fade);
    const TextSize size = text_size(*font_medium, status_msg);
    draw_text(screen, *font_medium, status_msg, color, RIGHT_X + floor_div(RIGHT_W - size.w, 2),
              WIN_H - 28);
}
