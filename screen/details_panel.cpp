// The details panel at the right: the selected version's name, date, time,
// size and folder, and the first 20 lines of its file. The preview reader
// looks at the file on every frame and reads it again when it has changed.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/version_changer.h"
#include "screen/texts.h"

namespace {

constexpr Rect PANEL{RIGHT_X + 12, TOPBAR_H + 12, RIGHT_W - 24, WIN_H - TOPBAR_H - 24};
constexpr int PREVIEW_LINE_H = 14;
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

// The folder as seen from the base directory, worked out on the path text
// alone; an empty base is the working directory.
std::string relative_path(const std::string& path, const std::string& base) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path from = fs::absolute(base.empty() ? "." : base, ec).lexically_normal();
    fs::path to = fs::absolute(path, ec).lexically_normal();
    if (!from.has_filename()) from = from.parent_path();
    fs::path rel = to.lexically_relative(from);
    return ec || rel.empty() ? path : rel.string();
}

void VersionChangerApp::_draw_right_panel() {
    const int cx = PANEL.x + PANEL.w / 2;
    if (!selected_idx || *selected_idx >= static_cast<int>(versions.size())) {
        const int cy = PANEL.y + PANEL.h / 2 - 20;
        const std::string_view first = "Select a version", second = "to see details & preview";
        draw_text(screen, *font_large, first, COL_SUBTEXT,
                  cx - floor_div(text_size(*font_large, first).w, 2), cy);
        draw_text(screen, *font_medium, second, COL_DIVIDER,
                  cx - floor_div(text_size(*font_medium, second).w, 2), cy + 28);
        return;
    }

    const VersionEntry& e = versions[static_cast<std::size_t>(*selected_idx)];
    const int x = PANEL.x;
    int y = PANEL.y;
    int h = 0;
    draw_text(screen, *font_large, e.name, COL_TEXT, x, y, nullptr, &h);
    y += h + 6;
    draw_line(screen, COL_DIVIDER, x, y, PANEL.right(), y);
    y += 10;

    DateTimeTexts when = split_date_time(e.dt_str);
    const std::pair<const char*, std::string> rows[] = {
        {"Date:", when.date},
        {"Time:", when.time},
        {"Size:", details_size_text(e.size)},
        {"Path:", relative_path(e.path, script_dir)},
    };
    for (const auto& [label, value] : rows) {
        draw_text(screen, *font_medium, label, COL_SUBTEXT, x, y);
        draw_text(screen, *font_medium, value, COL_TEXT, x + 70, y);
        y += 22;
    }
    y += 8;
    draw_line(screen, COL_DIVIDER, x, y, PANEL.right(), y);
    y += 10;
    draw_text(screen, *font_medium, "Preview  (first 20 lines)", COL_SUBTEXT, x, y, nullptr, &h);
    y += h + 6;

    preview.update(e.pyw_path);
    const std::vector<std::string>& lines = preview.lines();
    const int n = static_cast<int>(lines.size());
    const Rect box{x, y, PANEL.w, PREVIEW_LINE_H * std::min(n, PREVIEW_LINES) + 10};
    draw_rect_rounded(screen, PREVIEW_BOX, box, 6);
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
