// The details panel at the right: the selected version's name, date, time,
// size and folder, and the first 20 lines of its file. The preview reader
// looks at the file on every frame and reads it again when it has changed.
#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "app/version_changer.h"
#include "screen/texts.h"

namespace {

constexpr Rect PANEL{RIGHT_X + 12, TOPBAR_H + 12, RIGHT_W - 24, WIN_H - TOPBAR_H - 24};
constexpr int ROW_H = 22;
constexpr int PREVIEW_LINE_H = 14;
constexpr int BOX_RADIUS = 6;
constexpr std::string_view PREVIEW_TITLE = "Preview  (first 20 lines)";
constexpr Color PREVIEW_BOX{30, 30, 42};
constexpr Color LINE_NUMBER{90, 90, 120};
constexpr Color PREVIEW_TEXT{200, 220, 255};

}  // namespace

// The quotient is exact in binary, so printf's rounding gives ties to even.
std::string details_size_text(std::uint64_t size) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f KB  (%llu bytes)", static_cast<double>(size) / 1024.0,
                  static_cast<unsigned long long>(size));
    return buf;
}

const VersionEntry* VersionChangerApp::_selected_entry() const {
    if (!selected_idx || *selected_idx < 0 || *selected_idx >= static_cast<int>(versions.size()))
        return nullptr;
    return &versions[static_cast<std::size_t>(*selected_idx)];
}

// Once a frame, before anything is drawn: the preview of the selected
// version as its file is now.
void VersionChangerApp::_update_preview() {
    if (const VersionEntry* e = _selected_entry()) preview.update(e->pyw_path);
}

// Where the selected state's parts lie, from the top of the panel down; the
// heights of the header and the preview title come from the fonts.
struct DetailsLayout {
    int first_rule_y, rows_y, second_rule_y, title_y;
    Rect box;
};

namespace {

DetailsLayout details_layout(Font& large, Font& medium, const VersionEntry& e, int lines) {
    DetailsLayout l{};
    int y = PANEL.y + text_size(large, e.name).h + 6;
    l.first_rule_y = y;
    y += 10;
    l.rows_y = y;
    y += 4 * ROW_H + 8;
    l.second_rule_y = y;
    y += 10;
    l.title_y = y;
    y += text_size(medium, PREVIEW_TITLE).h + 6;
    l.box = Rect{PANEL.x, y, PANEL.w, PREVIEW_LINE_H * std::min(lines, PREVIEW_LINES) + 10};
    return l;
}

}  // namespace

void VersionChangerApp::_cover_right_panel(std::vector<Rect>& opaque) {
    const VersionEntry* e = _selected_entry();
    if (!e) return;
    const int n = static_cast<int>(preview.lines().size());
    for (Rect core : rounded_rect_core(details_layout(*font_large, *font_medium, *e, n).box, BOX_RADIUS))
        opaque.push_back(core);
}

void VersionChangerApp::_draw_right_panel() {
    const int cx = PANEL.x + PANEL.w / 2;
    const VersionEntry* selected = _selected_entry();
    if (!selected) {
        const int cy = PANEL.y + PANEL.h / 2 - 20;
        const std::string_view first = "Select a version", second = "to see details & preview";
        draw_text_at(screen, *font_large, first, COL_SUBTEXT, cx, cy, Anchor::centre,
                     Anchor::start);
        draw_text_at(screen, *font_medium, second, COL_DIVIDER, cx, cy + 28, Anchor::centre,
                     Anchor::start);
        return;
    }

    const VersionEntry& e = *selected;
    const std::vector<std::string>& lines = preview.lines();
    const int n = static_cast<int>(lines.size());
    const DetailsLayout l = details_layout(*font_large, *font_medium, e, n);
    const int x = PANEL.x;
    draw_text(screen, *font_large, e.name, COL_TEXT, x, PANEL.y);
    draw_line(screen, COL_DIVIDER, x, l.first_rule_y, PANEL.right(), l.first_rule_y);

    DateTimeTexts when = split_date_time(e.dt_str);
    const std::pair<const char*, std::string> rows[] = {
        {"Date:", when.date},
        {"Time:", when.time},
        {"Size:", details_size_text(e.size)},
        {"Path:", relative_path(e.path, script_dir)},
    };
    int y = l.rows_y;
    for (const auto& [label, value] : rows) {
        draw_text(screen, *font_medium, label, COL_SUBTEXT, x, y);
        draw_text(screen, *font_medium, value, COL_TEXT, x + 70, y);
        y += ROW_H;
    }
    draw_line(screen, COL_DIVIDER, x, l.second_rule_y, PANEL.right(), l.second_rule_y);
    draw_text(screen, *font_medium, PREVIEW_TITLE, COL_SUBTEXT, x, l.title_y);

    const Rect box = l.box;
    draw_rect_rounded(screen, PREVIEW_BOX, box, BOX_RADIUS);
    set_clip(screen, box);
    for (int i = 0; i < n; ++i) {
        const int line_y = box.y + 5 + PREVIEW_LINE_H * i;
        char number[16];
        std::snprintf(number, sizeof number, "%2d", i + 1);
        draw_text(screen, *font_mono, number, LINE_NUMBER, box.x + 4, line_y);
        // Each line comes cut to the PREVIEW_MAX_CHARS characters shown.
        draw_text(screen, *font_mono, lines[static_cast<std::size_t>(i)], PREVIEW_TEXT,
                  box.x + 26, line_y);
    }
    clear_clip(screen);
}
