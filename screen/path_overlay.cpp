// Choosing another target file: the path overlay drawn over the whole window,
// which takes every key press while open, and the Browse button's open-file
// dialog (or the overlay where no dialog program is at hand).
#include <SDL.h>
#include <utf8proc.h>

#include "app/version_changer.h"
#include "base/utf8.h"
#include "platform/dialog.h"
#include "screen/texts.h"
#include "store/version_ops.h"

namespace {

constexpr Rect PROMPT_BOX{WIN_W / 2 - 300, WIN_H / 2 - 80, 600, 160};
constexpr int PROMPT_RADIUS = 12;
constexpr Rect INPUT_BOX{PROMPT_BOX.x + 12, PROMPT_BOX.y + 50, 576, 36};
constexpr std::size_t SHOWN_MAX_CHARS = 68;

bool is_white_space(char32_t cp) {
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    return p->category == UTF8PROC_CATEGORY_ZS || p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
           p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_printable(char32_t cp) {
    if (cp == ' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
        return true;
    default:
        return false;
    }
}

bool all_printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        if (!c.well_formed || !is_printable(c.code_point)) return false;
        i += static_cast<std::size_t>(c.length);
    }
    return true;
}

// Removes every character that `strip` accepts from both ends, once; an
// ill-formed one is never removed.
template <class Pred>
std::string trim_ends(std::string_view s, Pred strip) {
    auto stripped = [&](std::string_view c) {
        const Utf8Char first = utf8_char_at(c, 0);
        return first.well_formed && strip(first.code_point);
    };
    while (!s.empty() && stripped(s)) s.remove_prefix(static_cast<std::size_t>(utf8_char_at(s, 0).length));
    while (!s.empty()) {
        const std::string_view rest = utf8_drop_last(s);
        if (!stripped(s.substr(rest.size()))) break;
        s = rest;
    }
    return std::string(s);
}

}  // namespace

// White space, then double quotes, then single quotes, each once.
std::string trim_typed_path(std::string_view text) {
    std::string t = trim_ends(text, is_white_space);
    t = trim_ends(t, [](char32_t cp) { return cp == '"'; });
    return trim_ends(t, [](char32_t cp) { return cp == '\''; });
}

// Clipboard text with its ill-formed parts dropped and NUL characters
// trimmed from both ends.
std::string clean_pasted_text(std::string_view raw) {
    return trim_ends(utf8_dropping_ill_formed(raw), [](char32_t cp) { return cp == 0; });
}

// Whole below 68 characters, else an ellipsis and the last 66.
std::string shown_path_text(std::string_view text) {
    if (utf8_fewer_than(text, SHOWN_MAX_CHARS)) return std::string(text);
    return "\u2026" + std::string(utf8_last(text, SHOWN_MAX_CHARS - 2));
}

void VersionChangerApp::_handle_path_input_key(const KeyPress& key) {
    if (key.key == SDLK_ESCAPE) {
        path_input_active = false;
    } else if (key.key == SDLK_RETURN) {
        std::string path = trim_typed_path(path_input_text);
        if (is_regular_file(path)) {
            _adopt_target(path, "\u2713 Using: " + path);
            path_input_active = false;
        } else {
            _set_status("\u2717 File not found \u2014 check the path.", COL_RED);
        }
    } else if (key.key == SDLK_BACKSPACE) {
        path_input_text = std::string(utf8_drop_last(path_input_text));
    } else if (is_paste(key)) {
        path_input_text += clean_pasted_text(key.clipboard);
    } else if (!key.text.empty() && all_printable(key.text)) {
        path_input_text += key.text;
    }
}

void VersionChangerApp::_handle_browse() {
    if (TK_AVAILABLE) {
        // While it is open the window goes on answering the desktop (its
        // liveness pings among others); the input this gathers stays queued
        // for the frames after the dialog, in order.
        DialogResult chosen = run_open_file_dialog(DIALOG_PROGRAM, "Select zephlorin.pyw", script_dir,
                                                   pump_window_events);
        if (chosen.started) {
            if (!chosen.path.empty() && is_regular_file(chosen.path))
                _adopt_target(chosen.path, "\u2713 Using: " + base_name(chosen.path));
            return;
        }
        // A dialog that would not run leaves the typed path as the way in.
    }
    path_input_text = main_pyw;
    path_input_active = true;
}

void VersionChangerApp::_cover_path_input(std::vector<Rect>& opaque) const {
    if (!path_input_active) return;
    for (Rect core : rounded_rect_core(PROMPT_BOX, PROMPT_RADIUS)) opaque.push_back(core);
}

void VersionChangerApp::_draw_path_input() {
    if (!path_input_active) return;
    // The dimming spares what the prompt box covers whole right after.
    blend_rect_except(screen, Color{0, 0, 0}, 180, Rect{0, 0, WIN_W, WIN_H},
                      rounded_rect_core(PROMPT_BOX, PROMPT_RADIUS));
    draw_rect_rounded(screen, Color{35, 35, 50}, PROMPT_BOX, PROMPT_RADIUS);
    draw_rect_rounded_outline(screen, COL_ACCENT, PROMPT_BOX, PROMPT_RADIUS, 2);
    draw_text(screen, *font_large, "Enter path to zephlorin.pyw:", COL_TEXT, PROMPT_BOX.x + 16,
              PROMPT_BOX.y + 14);
    draw_rect_rounded(screen, Color{20, 20, 32}, INPUT_BOX, 7);
    draw_rect_rounded_outline(screen, COL_ACCENT, INPUT_BOX, 7, 2);
    draw_text(screen, *font_mono, shown_path_text(path_input_text), Color{200, 230, 255},
              INPUT_BOX.x + 8, INPUT_BOX.y + 9);
    draw_text(screen, *font_small,
              "ENTER to confirm   ESC to cancel   (or use Browse button above)", COL_SUBTEXT,
              PROMPT_BOX.x + 16, PROMPT_BOX.y + 100);
}
