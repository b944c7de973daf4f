// The application object: owns the window, the fonts and every piece of
// state, and runs the frame loop. Each frame drains the event queue into
// plain input records (handlers never read SDL's input themselves), routes
// each to its handler, advances hovers and timers and redraws the whole
// window back to front. Region drawing lives in screen/, one file per
// region; the store operations live here and do their file work in store/.
#pragma once

#include <bitset>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "platform/native_keys.h"
#include "screen/button.h"
#include "screen/text.h"
#include "store/preview.h"
#include "store/version_folders.h"

struct SDL_Window;
struct SDL_Surface;

// Whether an open-file dialog program is at hand, and which; decided once at
// start, before the application object is built.
extern bool TK_AVAILABLE;
extern std::string DIALOG_PROGRAM;

// Holds the loop to at most FPS frames a second by sleeping, not spinning.
class FrameClock {
public:
    FrameClock();
    void wait_for_next_frame(int fps);

private:
    std::uint64_t last_frame_ = 0;
};

// No window could be opened; its text is the one line the program prints:
// "cannot open a window: " and the reason.
struct WindowError : std::runtime_error {
    explicit WindowError(const std::string& reason);
};

// Keeps one library started for the object's life: the constructor starts
// it (throwing when it cannot) and the destructor stops it.
template <class Library>
struct Started {
    Started();
    ~Started();
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
};
using SdlSession = Started<struct SdlVideo>;  // SDL's video, events and timer
using TextSession = Started<struct SdlTtf>;   // SDL_ttf

// The five fonts of the window, in the order of opening.
struct AppFonts {
    std::unique_ptr<Font> title, large, medium, small, mono;
};

struct EntryButtons {
    Button load;
    Button del;
    bool drawn = false;  // the card was drawn in the last drawing pass
};

// One key press with the text it typed (possibly empty) and its modifiers.
struct KeyPress {
    int key = 0;          // SDL key code
    std::uint16_t mod = 0;  // SDL modifier state carried by the event
    std::string text;     // UTF-8 from the paired text-input event
    std::string clipboard;  // a paste only: the clipboard's text as the frame took its events
};

// Whether a key press asks to paste: V with either Ctrl key.
bool is_paste(const KeyPress& key);

// One thing the user did, read out of SDL's queue as plain values. A frame
// takes all of them at its start and hands them on in queue order.
struct Input {
    enum Kind { Quit, Key, Text, Wheel, MouseDown, NativeKey };
    Kind kind = Quit;
    KeyPress key;           // Key: the press and its text; Text: the text alone
    bool repeat = false;    // Key: an auto-repeat of a key held down
    int wheel_steps = 0;    // Wheel: positive away from the user
    MousePress press;       // MouseDown
    NativeKeyEvent native;  // NativeKey: the X server's own record of a key
};

// Lets SDL read the window system's messages while a handler blocks (the
// open-file dialog), so the window goes on answering the desktop; the input
// among them stays queued for the frames after.
void pump_window_events();

class VersionChangerApp {
public:
    // exe_dir: the folder the start-up resolution looks in first.
    explicit VersionChangerApp(const std::string& exe_dir);
    ~VersionChangerApp();
    VersionChangerApp(const VersionChangerApp&) = delete;
    VersionChangerApp& operator=(const VersionChangerApp&) = delete;

    // Runs frames until a close request or Escape; returns the exit status 0.
    int run();
    // One frame with the given time step: events, updates, drawing, present.
    void step(double dt);
    // Samples the pointer and takes the events queued now as plain records.
    std::vector<Input> _drain_events();
    // Hands one record to its handler.
    void _dispatch(const Input& input);

    void _set_status(const std::string& msg, Color color = COL_GREEN, double duration = 3.5);
    void _set_window_icon();

    // Store operations.
    void _refresh_versions();
    void _save_version();
    void _load_version(int idx);
    void _delete_version(int idx);
    // Points the tool at another target; success_msg is shown when it worked.
    void _adopt_target(const std::string& path, const std::string& success_msg);

    // Event handlers, called by _dispatch in queue order.
    void _note_native_key(const NativeKeyEvent& event);
    void _handle_key(const KeyPress& key);
    void _handle_wheel(int steps);
    void _handle_mouse_press(const MousePress& press);
    void _handle_browse();
    void _handle_path_input_key(const KeyPress& key);
    void _handle_list_press(const MousePress& press);
    void _confirm_delete();
    void _clear_confirm();

    // Per-frame updates.
    void _update_hovers(double dt);
    void _update_timers(double dt);
    void _update_max_scroll();
    void _update_preview();
    void _rebuild_entry_buttons();
    Rect _entry_rect(int i) const;
    // The entries whose cards reach into the list viewport: [first, end).
    std::pair<int, int> _visible_entries() const;
    // The selected entry, or null when there is none.
    const VersionEntry* _selected_entry() const;

    // Drawing, back to front.
    void _draw_frame();
    void _fill_background();
    // What each region covers with opaque shapes this frame.
    void _cover_topbar(std::vector<Rect>& opaque) const;
    void _cover_list(std::vector<Rect>& opaque) const;
    void _cover_right_panel(std::vector<Rect>& opaque);
    void _cover_path_input(std::vector<Rect>& opaque) const;
    void _draw_topbar();
    void _draw_divider();
    void _draw_list();
    void _draw_right_panel();
    void _draw_status();
    void _draw_confirm_banner();
    void _draw_path_input();

    // Fields, in the order the constructor sets them.
    TextSession text;
    // Finding and opening the fonts (fontconfig's set-up, the files, the
    // fallback faces of the window's symbols) takes milliseconds that need
    // nothing from SDL's video, so a helper thread does it while SDL opens
    // the window. It ends before the fonts are first used; afterwards the
    // tool runs on one thread.
    std::future<AppFonts> fonts_opening;
    SdlSession sdl;
    SDL_Window* window = nullptr;
    SDL_Surface* screen = nullptr;
    FrameClock clock;
    AppFonts fonts;  // from fonts_opening, once the window is open
    std::unique_ptr<Font>& font_title = fonts.title;
    std::unique_ptr<Font>& font_large = fonts.large;
    std::unique_ptr<Font>& font_medium = fonts.medium;
    std::unique_ptr<Font>& font_small = fonts.small;
    std::unique_ptr<Font>& font_mono = fonts.mono;
    std::string script_dir;
    std::string versions_dir;
    std::string main_pyw;
    std::vector<VersionEntry> versions;
    std::optional<int> selected_idx;
    int scroll_offset = 0;
    int max_scroll = 0;
    std::string status_msg;
    Color status_color = COL_GREEN;
    double status_timer = 0.0;
    std::optional<int> confirm_delete_idx;
    double confirm_timer = 0.0;
    Button btn_save;
    Button btn_browse;
    bool path_input_active = false;
    std::string path_input_text;
    int entry_h = 70;
    int entry_gap = 6;
    int list_x = 8;
    int list_w = LEFT_W - 16;
    std::vector<EntryButtons> entry_buttons;

    bool running = true;
    int mouse_x = 0, mouse_y = 0;  // the pointer, sampled once per frame as its events are taken
    // X key codes held when the window last got the keyboard (or the
    // pointer) and not released since: their presses were not meant for
    // this window. Only the X11 driver reports them.
    std::bitset<256> stray_keys;
    bool drop_next_key = false;  // SDL's next key press comes from a stray key
    // What the details panel shows of the selected version's file, kept
    // between frames and read again only when the file changes.
    PreviewReader preview{PREVIEW_LINES, PREVIEW_MAX_CHARS, PREVIEW_BYTES_PER_FRAME};
};
