#include "app/version_changer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "app/window_icon.h"
#include "platform/fonts.h"
#include "platform/native_keys.h"
#include "platform/png_image.h"
#include "platform/process.h"
#include "store/version_ops.h"

bool TK_AVAILABLE = false;
std::string DIALOG_PROGRAM;

namespace {

std::unique_ptr<Font> open_font(const char* family, int size, bool bold) {
    return std::make_unique<Font>(find_font_file(family, bold), size, bold);
}

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

[[noreturn]] void fail_window(const char* call) {
    throw WindowError(std::string(call) + " failed: " + SDL_GetError());
}

}  // namespace

// ---------------------------------------------------------------- frame clock

FrameClock::FrameClock() : last_frame_(SDL_GetPerformanceCounter()) {}

void FrameClock::wait_for_next_frame(int fps) {
    const std::uint64_t freq = SDL_GetPerformanceFrequency();
    const std::uint64_t frame_ticks = freq / static_cast<std::uint64_t>(fps);
    const std::uint64_t deadline = last_frame_ + frame_ticks;
    std::uint64_t now = SDL_GetPerformanceCounter();
    if (now < deadline) {
        // Sleep through the rest of the frame; the kernel's timer slack is well
        // under a millisecond, so this holds 60 frames a second without spinning.
        auto wait_ns = (deadline - now) * 1'000'000'000ull / freq;
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
        now = SDL_GetPerformanceCounter();
    }
    // A frame that ran late starts the next period now instead of bunching up.
    last_frame_ = (now - deadline < frame_ticks) ? deadline : now;
}

// ---------------------------------------------------------------- SDL session

WindowError::WindowError(const std::string& reason)
    : std::runtime_error("cannot open a window: " + reason) {}

namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Why SDL found no display: what the environment pointed it at.
std::string no_display_reason() {
    const std::string x11 = env_or_empty("DISPLAY"), wayland = env_or_empty("WAYLAND_DISPLAY");
    if (x11.empty() && wayland.empty())
        return "no display to show it on (DISPLAY and WAYLAND_DISPLAY are not set)";
    auto shown = [](const char* name, const std::string& value) {
        return std::string(name) + (value.empty() ? " is not set" : "=" + value);
    };
    return "no display could be reached (" + shown("DISPLAY", x11) + ", " +
           shown("WAYLAND_DISPLAY", wayland) + ")";
}

// Starts SDL's video, events and timer on a display that someone sees, and
// returns the name of the driver SDL chose.
std::string start_video() {
    {
        // Probing the display back ends makes some libraries print their own
        // failures (libwayland without XDG_RUNTIME_DIR); the outcome is
        // reported once, by the caller.
        QuietStderr quiet;
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
            throw WindowError(std::string("SDL_Init failed: ") + SDL_GetError());
    }
    // Without a reachable display SDL quietly picks a driver that draws into
    // memory only: a window nobody sees, unless it was asked for by name
    // (SDL_VIDEODRIVER, as the headless tests do).
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // set, or from the environment
    if ((!requested || !*requested) && (driver == "offscreen" || driver == "dummy")) {
        SDL_Quit();
        throw WindowError(no_display_reason());
    }
    return driver;
}

// What the X11 driver wants, and only it.
void tune_for_driver(const std::string& driver) {
    if (driver != "x11") return;
    // The window surface goes straight to the display: showing it through a
    // software OpenGL stack costs a large share of a core at rest. (Wayland
    // has no window surface but the texture-backed one, so SDL keeps its
    // default there.)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The X server's own key events tell a fresh press from the repeats of a
    // key held since another window had the keyboard (platform/native_keys).
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

}  // namespace

template <>
SdlSession::Started() {
    // A click that also focuses the window still counts as a click.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Task bars and docks match the window to its desktop entry by this
    // name (WM_CLASS on X11, the app id on Wayland); SDL reads it from the
    // environment. A name the user set stays.
    setenv("SDL_VIDEO_X11_WMCLASS", VC_APP_ID, 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", VC_APP_ID, 0);
    tune_for_driver(start_video());
}

template <>
SdlSession::~Started() {
    SDL_Quit();
}

template <>
TextSession::Started() {
    if (TTF_Init() != 0) throw std::runtime_error(std::string("TTF_Init failed: ") + TTF_GetError());
}

template <>
TextSession::~Started() {
    TTF_Quit();
}

namespace {

// The five fonts, and the glyphs of the top bar's fixed texts and the status
// marks, whose symbols come from fallback fonts that take a while to find.
AppFonts open_app_fonts() {
    AppFonts f{open_font("arial", 20, true), open_font("arial", 16, true),
               open_font("arial", 14, false), open_font("arial", 12, false),
               open_font("consolas", 11, false)};
    text_size(*f.title, TITLE_TEXT);
    for (std::string_view text : {SAVE_LABEL, BROWSE_LABEL, std::string_view("\u2713\u2717")})
        text_size(*f.medium, text);
    return f;
}

}  // namespace

// ---------------------------------------------------------------- start-up

VersionChangerApp::VersionChangerApp(const std::string& exe_dir)
    : fonts_opening(std::async(std::launch::async, open_app_fonts)),
      window(SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIN_W,
                              WIN_H, 0)),
      screen(window ? SDL_GetWindowSurface(window) : nullptr),
      fonts(fonts_opening.get()),
      btn_save(Rect{WIN_W - 320, 10, 190, 32}, std::string(SAVE_LABEL), COL_ACCENT,
               font_medium.get()),
      btn_browse(Rect{WIN_W - 120, 10, 108, 32}, std::string(BROWSE_LABEL), Color{80, 80, 110},
                 font_medium.get()) {
    if (!window) fail_window("SDL_CreateWindow");
    if (!screen) {
        SDL_DestroyWindow(window);
        fail_window("SDL_GetWindowSurface");
    }
    _set_window_icon();
    std::error_code ec;
    StorePaths paths = resolve_startup_paths(exe_dir, ec);
    script_dir = paths.script_dir;
    versions_dir = paths.versions_dir;
    main_pyw = paths.main_pyw;
    path_input_text = main_pyw;
    _refresh_versions();
    // A versions folder that cannot be made is reported, not fatal: the user
    // can still choose another file.
    if (ec) _set_status("\u2717  Cannot create versions folder: " + error_text(ec), COL_RED);
}

void VersionChangerApp::_set_window_icon() {
    // A window without its icon works as well: a failure here is not shown.
    std::optional<RgbaImage> icon = decode_png_rgba(WINDOW_ICON_PNG, WINDOW_ICON_PNG_SIZE);
    if (!icon) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        icon->pixels.data(), icon->w, icon->h, 32, icon->w * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

VersionChangerApp::~VersionChangerApp() {
    // Fonts close before TTF_Quit runs in TextSession's destructor.
    font_title.reset();
    font_large.reset();
    font_medium.reset();
    font_small.reset();
    font_mono.reset();
    if (window) SDL_DestroyWindow(window);
}

void VersionChangerApp::_set_status(const std::string& msg, Color color, double duration) {
    status_msg = msg;
    status_color = color;
    status_timer = duration;
}

// ---------------------------------------------------------------- frame loop

int VersionChangerApp::run() {
    running = true;
    std::uint32_t previous_tick = SDL_GetTicks();
    while (running) {
        std::uint32_t now = SDL_GetTicks();
        double dt = static_cast<double>(now - previous_tick) / 1000.0;
        previous_tick = now;
        step(dt);
        clock.wait_for_next_frame(FPS);
    }
    return 0;
}

void VersionChangerApp::step(double dt) {
    for (const Input& input : _drain_events()) _dispatch(input);
    _update_hovers(dt);
    _update_timers(dt);
    _update_max_scroll();
    _update_preview();
    _draw_frame();
    SDL_UpdateWindowSurface(window);
}

bool is_paste(const KeyPress& key) { return key.key == SDLK_v && (key.mod & KMOD_CTRL); }

void pump_window_events() { SDL_PumpEvents(); }

namespace {

// Every event in the queue now; the ones that arrive later wait.
std::vector<SDL_Event> take_queued_events() {
    std::vector<SDL_Event> events(static_cast<std::size_t>(
        std::max(0, SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT))));
    if (!events.empty()) {
        int got = SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_GETEVENT,
                                 SDL_FIRSTEVENT, SDL_LASTEVENT);
        events.resize(static_cast<std::size_t>(std::max(0, got)));
    }
    return events;
}

// The plain record of one event, or none for the events the window ignores.
std::optional<Input> input_from(const SDL_Event& e) {
    Input in;
    switch (e.type) {
    case SDL_QUIT:
        in.kind = Input::Quit;
        break;
    case SDL_SYSWMEVENT:
        in.kind = Input::NativeKey;
        in.native = read_native_key_event(e.syswm.msg);
        break;
    case SDL_KEYDOWN:
        in.kind = Input::Key;
        in.key.key = e.key.keysym.sym;
        in.key.mod = e.key.keysym.mod;
        in.repeat = e.key.repeat != 0;
        break;
    case SDL_TEXTINPUT:
        in.kind = Input::Text;
        in.key.text = e.text.text;
        break;
    case SDL_MOUSEWHEEL:
        in.kind = Input::Wheel;
        in.wheel_steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
    case SDL_MOUSEBUTTONDOWN:
        in.kind = Input::MouseDown;
        in.press = MousePress{e.button.button, e.button.x, e.button.y};
        break;
    default:
        return std::nullopt;
    }
    return in;
}

std::string clipboard_text() {
    char* clip = SDL_GetClipboardText();
    std::string text = clip ? clip : "";
    SDL_free(clip);
    return text;
}

}  // namespace

std::vector<Input> VersionChangerApp::_drain_events() {
    SDL_PumpEvents();
    SDL_GetMouseState(&mouse_x, &mouse_y);
    // SDL keeps a window-system message only until its queue is read again,
    // which a handler may do (the open-file dialog pumps it): every event
    // becomes a record now, before any handler runs.
    const std::vector<SDL_Event> events = take_queued_events();
    std::vector<Input> inputs;
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::optional<Input> input = input_from(events[i]);
        if (!input) continue;
        // The text a key types arrives as a separate event right after it.
        if (input->kind == Input::Key && i + 1 < events.size() && events[i + 1].type == SDL_TEXTINPUT)
            input->key.text = events[++i].text.text;
        inputs.push_back(std::move(*input));
    }
    // Reading the clipboard may pump the queue (X11 asks the clipboard's
    // owner and waits for the answer), so it comes after the records above;
    // what that pump brings waits for the next frame.
    for (Input& input : inputs)
        if (input.kind == Input::Key && !input.repeat && is_paste(input.key))
            input.key.clipboard = clipboard_text();
    return inputs;
}

void VersionChangerApp::_dispatch(const Input& input) {
    switch (input.kind) {
    case Input::Quit:
        running = false;
        break;
    case Input::NativeKey:
        _note_native_key(input.native);
        break;
    case Input::Key: {
        // A key held down counts once: its repeats and their text are
        // dropped, and so are the presses of a key that went down while
        // another window had the keyboard.
        const bool stray = drop_next_key;
        drop_next_key = false;
        if (!input.repeat && !stray) _handle_key(input.key);
        break;
    }
    case Input::Text:
        // Text without a key press before it (a character outside the
        // keyboard map, an input method) still types into the overlay.
        if (path_input_active) _handle_path_input_key(input.key);
        break;
    case Input::Wheel:
        _handle_wheel(input.wheel_steps);
        break;
    case Input::MouseDown:
        _handle_mouse_press(input.press);
        break;
    }
}

void VersionChangerApp::_note_native_key(const NativeKeyEvent& event) {
    // The X server's event for a key comes just before SDL's own for it.
    drop_next_key = event.kind == NativeKeyEvent::Press && stray_keys[event.keycode];
    if (event.kind == NativeKeyEvent::Release) stray_keys[event.keycode] = false;
    // The keys held as the window gets the keyboard went down elsewhere.
    if (event.kind == NativeKeyEvent::Keymap) stray_keys = event.held;
}

void VersionChangerApp::_handle_key(const KeyPress& key) {
    if (path_input_active) {
        _handle_path_input_key(key);
    } else if (key.key == SDLK_ESCAPE) {
        running = false;
    } else if (key.key == SDLK_d && confirm_delete_idx) {
        _confirm_delete();
    } else {
        _clear_confirm();
    }
}

void VersionChangerApp::_handle_mouse_press(const MousePress& press) {
    _clear_confirm();
    if (btn_save.clicked(press)) _save_version();
    if (btn_browse.clicked(press)) _handle_browse();
    _handle_list_press(press);
}

void VersionChangerApp::_update_hovers(double dt) {
    btn_save.update(dt, mouse_x, mouse_y);
    btn_browse.update(dt, mouse_x, mouse_y);
    for (EntryButtons& pair : entry_buttons) {
        pair.load.update(dt, mouse_x, mouse_y);
        pair.del.update(dt, mouse_x, mouse_y);
    }
}

void VersionChangerApp::_update_timers(double dt) {
    if (status_timer > 0.0) status_timer = std::max(0.0, status_timer - dt);
    if (confirm_delete_idx) {
        confirm_timer -= dt;
        if (confirm_timer <= 0.0) _clear_confirm();
    }
}

void VersionChangerApp::_draw_frame() {
    clear_clip(screen);
    _fill_background();
    _draw_topbar();
    _draw_divider();
    _draw_list();
    _draw_right_panel();
    _draw_status();
    _draw_confirm_banner();
    _draw_path_input();
}

// The whole window in COL_BG, except where the top bar, a card, the preview
// box or the path overlay's prompt box will lie: each fills its rectangle whole (a rounded one all but its
// corners) before anything else is drawn there, so the background beneath
// them would only be drawn over. Every pixel comes out as if the whole
// window had been filled first.
void VersionChangerApp::_fill_background() {
    std::vector<Rect> opaque;
    _cover_topbar(opaque);
    _cover_list(opaque);
    _cover_right_panel(opaque);
    _cover_path_input(opaque);
    fill_rect_except(screen, COL_BG, Rect{0, 0, WIN_W, WIN_H}, opaque);
}

// ---------------------------------------------------------------- store operations

void VersionChangerApp::_refresh_versions() {
    // Leftovers of interrupted work go first, so the scan never sees them.
    std::vector<std::string> restored = sweep_interrupted_work(versions_dir, main_pyw);
    if (!restored.empty())
        _set_status("\u2713  Put back " + base_name(restored.front()) + " as it was before an interrupted Load",
                    COL_GREEN);
    std::error_code ec;
    scan_versions(versions_dir, versions, ec);
    selected_idx.reset();
    scroll_offset = 0;
    _clear_confirm();
    _rebuild_entry_buttons();
    _update_max_scroll();
    if (ec) _set_status("\u2717  Cannot list versions: " + error_text(ec), COL_RED);
}

void VersionChangerApp::_save_version() {
    if (!is_regular_file(main_pyw)) {
        _set_status(std::string("\u2717  ") + MAIN_FILENAME +
                        " not found \u2014 use Browse to locate it.",
                    COL_RED);
        path_input_active = true;
        return;
    }
    int highest = 0;
    for (const VersionEntry& v : versions) highest = std::max(highest, v.num);
    SaveOutcome saved = save_new_version(main_pyw, versions_dir, highest, local_now());
    if (saved.ec) {
        _set_status("\u2717  Save failed: " + error_text(saved.ec), COL_RED);
    } else {
        _set_status("\u2713  Saved as " + saved.folder, COL_GREEN);
    }
    _refresh_versions();
}

void VersionChangerApp::_load_version(int idx) {
    const VersionEntry& entry = versions.at(static_cast<std::size_t>(idx));
    if (!is_regular_file(entry.pyw_path)) {
        _set_status("\u2717  Version file not found.", COL_RED);
        return;
    }
    if (std::error_code ec = restore_version_copy(entry.pyw_path, main_pyw, versions_dir)) {
        _set_status("\u2717  Load failed: " + error_text(ec), COL_RED);
        return;
    }
    _set_status("\u2713  Loaded " + entry.name + "  \u2192  " + MAIN_FILENAME, COL_GREEN);
}

void VersionChangerApp::_delete_version(int idx) {
    const VersionEntry entry = versions.at(static_cast<std::size_t>(idx));
    if (std::error_code ec = remove_version_folder(entry.path)) {
        _set_status("\u2717  Delete failed: " + error_text(ec), COL_RED);
    } else {
        _set_status("\u2713  Deleted " + entry.name, COL_GREEN);
    }
    _refresh_versions();
}

void VersionChangerApp::_adopt_target(const std::string& path, const std::string& success_msg) {
    StorePaths paths = paths_for_target(path);
    main_pyw = paths.main_pyw;
    script_dir = paths.script_dir;
    versions_dir = paths.versions_dir;
    if (std::error_code ec = make_versions_dir(versions_dir)) {
        _set_status("\u2717  Cannot create versions folder: " + error_text(ec), COL_RED);
    } else {
        _set_status(success_msg, COL_GREEN);
    }
    _refresh_versions();
}
