// The version list at the left: one card per version with badge, date and
// time, size and its Load and Delete buttons; the wheel scrolls it, a press
// selects a card, and Delete arms a confirmation that the D key carries out.
#include <algorithm>
#include <cstdio>

#include "app/version_changer.h"
#include "screen/texts.h"

namespace {

// Height of the list used for the scroll range and the scrollbar, 8 px less than LIST_VIEWPORT,
// which clips drawing over the full WIN_H - LIST_Y.
constexpr int VISIBLE_LIST_H = WIN_H - LIST_Y - 8;  // 532
constexpr Rect LIST_VIEWPORT{0, LIST_Y, LEFT_W, WIN_H - LIST_Y};
constexpr int CARD_RADIUS = 8;
constexpr double CONFIRM_SECONDS = 5.0;
constexpr int WHEEL_STEP_PX = 30;

}  // namespace

// Splits "YYYY-MM-DD_HH-MM" into "YYYY-MM-DD" and "HH:MM"; with no underscore, substr(0, npos)
// keeps the whole text as the date and the time is empty.
DateTimeTexts split_date_time(const std::string& dt_str) {
    auto underscore = dt_str.find('_');
    std::string time = underscore == std::string::npos ? "" : dt_str.substr(underscore + 1);
    std::replace(time.begin(), time.end(), '-', ':');
    return {dt_str.substr(0, underscore), time};
}

std::string card_date_time(const std::string& dt_str) {
    DateTimeTexts parts = split_date_time(dt_str);
    return parts.date + "   " + parts.time;
}

// The quotient is exact in binary, so printf's rounding gives ties to even.
std::string card_size_text(std::uint64_t size) {
    char buf[64];
    // For example, 1536 bytes gives "1.5 KB" and 2560 gives "2.5 KB".
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(size) / 1024.0);
    return buf;
}

Rect VersionChangerApp::_entry_rect(int i) const {
    // Card i starts i strides below LIST_Y, moved up by the scroll; with stride 70 and scroll 50,
    // card 3 starts 160 px below LIST_Y.
    return Rect{list_x, LIST_Y + (entry_h + entry_gap) * i - scroll_offset, list_w, entry_h};
}

// A card is drawn when it reaches into the viewport: its bottom at or below
// LIST_Y and its top at or above WIN_H.
std::pair<int, int> VersionChangerApp::_visible_entries() const {
    const int stride = entry_h + entry_gap;
    // Card i reaches LIST_Y when i >= (scroll_offset - entry_h) / stride, taken as a ceiling
    // through a negated floor; with entry_h 60, stride 70 and scroll 150, floor(-90/70) = -2 gives
    // first = 2 (card 1's bottom is 20 px above LIST_Y).
    const int first = std::max(0, -floor_div(entry_h - scroll_offset, stride));
    // The last i whose top is at or above WIN_H, plus one for an exclusive end, capped at the
    // number of versions.
    const int end = floor_div(WIN_H - LIST_Y + scroll_offset, stride) + 1;
    return {first, std::min(end, static_cast<int>(versions.size()))};
}

// Appends each visible card's rounded_rect_core rects, cut to the list viewport, to opaque.
void VersionChangerApp::_cover_list(std::vector<Rect>& opaque) const {
    const auto [first, end] = _visible_entries();
    for (int i = first; i < end; ++i)
        for (Rect core : rounded_rect_core(_entry_rect(i), CARD_RADIUS))
            opaque.push_back(intersection(core, LIST_VIEWPORT));
}

// One Load/Delete pair per version, kept at the same index as versions; their rects are set only
// by _draw_list, and drawn is false until then, so presses ignore them.
void VersionChangerApp::_rebuild_entry_buttons() {
    entry_buttons.clear();
    entry_buttons.reserve(versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        entry_buttons.push_back(EntryButtons{
            Button(Rect{0, 0, 60, 24}, "Load", COL_GREEN, font_small.get()),
            Button(Rect{0, 0, 60, 24}, "Delete", COL_RED, font_small.get()),
            false});
    }
}

void VersionChangerApp::_update_max_scroll() {
    int total = static_cast<int>(versions.size()) * (entry_h + entry_gap);
    max_scroll = std::max(0, total - VISIBLE_LIST_H);
    // Clamping keeps the offset in range after the list shrinks.
    scroll_offset = clamp(scroll_offset, 0, max_scroll);
}

void VersionChangerApp::_handle_wheel(int steps) {
    // The wheel acts only while the pointer is over the left column; a positive step moves 30 px
    // toward the top.
    if (mouse_x >= LEFT_W) return;
    scroll_offset = clamp(scroll_offset - WHEEL_STEP_PX * steps, 0, max_scroll);
}

void VersionChangerApp::_draw_list() {
    set_clip(screen, LIST_VIEWPORT);
    // Cleared first so pairs of cards no longer visible keep no clickable rect from an earlier
    // frame.
    for (EntryButtons& pair : entry_buttons) pair.drawn = false;

    const auto [first, end] = _visible_entries();
    for (int i = first; i < end; ++i) {
        Rect r = _entry_rect(i);
        const VersionEntry& v = versions[static_cast<std::size_t>(i)];
        const bool selected = selected_idx == i;

        Color card = selected ? COL_CARD_SEL
                     : r.contains(mouse_x, mouse_y) ? lerp_color(COL_CARD, COL_CARD_SEL, 0.5)
                                                    : COL_CARD;
        draw_rect_rounded(screen, card, r, CARD_RADIUS);
        if (selected) draw_rect_rounded_outline(screen, COL_ACCENT, r, CARD_RADIUS, 2);

        draw_rect_rounded(screen, COL_ACCENT, Rect{r.x + 8, r.y + 8, 50, 22}, 5);
        char badge[32];
        std::snprintf(badge, sizeof badge, "v%03d", v.num);
        draw_text_at(screen, *font_small, badge, COL_TEXT, r.x + 33, r.y + 19, Anchor::centre,
                     Anchor::centre);

        draw_text(screen, *font_medium, card_date_time(v.dt_str), COL_TEXT, r.x + 68, r.y + 10);
        draw_text(screen, *font_small, card_size_text(v.size), COL_SUBTEXT, r.x + 68, r.y + 32);

        EntryButtons& pair = entry_buttons[static_cast<std::size_t>(i)];
        // Two 60 px buttons with a 6 px gap, 8 px from the card's right edge; Delete sits 66 px
        // right of Load.
        const int bx = r.right() - (2 * 60 + 6) - 8;
        const int by = r.y + floor_div(entry_h - 24, 2);
        pair.load.rect = Rect{bx, by, 60, 24};
        pair.del.rect = Rect{bx + 66, by, 60, 24};
        pair.drawn = true;
        pair.load.draw(screen);
        pair.del.draw(screen);
    }
    clear_clip(screen);

    if (max_scroll > 0) {
        // Thumb height is the visible share of the list, at least 30; with 532 visible and
        // max_scroll 532 it is 266, and at offset 266 its top is LIST_Y + 133.
        int thumb_h = std::max(30, VISIBLE_LIST_H * VISIBLE_LIST_H / (VISIBLE_LIST_H + max_scroll));
        int top = LIST_Y + (VISIBLE_LIST_H - thumb_h) * scroll_offset / max_scroll;
        draw_rect_rounded(screen, COL_DIVIDER, Rect{LEFT_W - 5, top, 3, thumb_h}, 2);
    }
}

void VersionChangerApp::_handle_list_press(const MousePress& press) {
    const bool in_viewport = LIST_VIEWPORT.contains(press.x, press.y);
    for (int i = 0; i < static_cast<int>(versions.size()); ++i) {
        // No break: every card is checked, and each pair's buttons are tested below.
        if (_entry_rect(i).contains(press.x, press.y) && press.y >= LIST_Y && press.y <= WIN_H)
            selected_idx = i;
        EntryButtons& pair = entry_buttons[static_cast<std::size_t>(i)];
        // Buttons react only where the user could see them in the last frame.
        if (!pair.drawn || !in_viewport) continue;
        if (pair.load.clicked(press)) {
            _load_version(i);
            selected_idx = i;
        } else if (pair.del.clicked(press)) {
            // Arms the banner for five seconds; a second press of Delete just restarts the timer.
            confirm_delete_idx = i;
            confirm_timer = CONFIRM_SECONDS;
        }
    }
}

void VersionChangerApp::_confirm_delete() {
    // Requires an armed index; it is copied before _clear_confirm empties the optional.
    int idx = *confirm_delete_idx;
    _clear_confirm();
    _delete_version(idx);
}

void VersionChangerApp::_clear_confirm() {
    confirm_delete_idx.reset();
    confirm_timer = 0.0;
}

void VersionChangerApp::_draw_confirm_banner() {
    if (!confirm_delete_idx) return;
    const VersionEntry& v = versions[static_cast<std::size_t>(*confirm_delete_idx)];
    blend_rect(screen, COL_RED, 200, Rect{0, WIN_H - 32, WIN_W, 32});
    std::string text = "Press D again to confirm delete  '" + v.name + "'";
    draw_text_at(screen, *font_medium, text, Color{255, 255, 255}, WIN_W / 2, WIN_H - 25,
                 Anchor::centre, Anchor::start);
}
