// Fuzz target: the path overlay's key handling on a headless application.
// Each input is a short script of steps (see Op): key presses with modifiers
// and typed text, bare text, clipboard contents, known paths put into the box
// (some inside the base folder, some missing), frames, and key and text
// events sent through SDL's queue to the frame's dispatch.
// Every input ends with a frame, so the overlay's text, the status line and
// the top bar's path are drawn from whatever the script left behind.
//
// The application is built once per process, on a fresh temporary base
// folder that is also the working directory, and is put back to its first
// target before each input. A Return is only delivered when the path it
// would adopt is missing or lies inside that folder, so no input can point
// the tool at a real file or create a versions folder next to one.
//
// Checked after each step: the typed text stays valid UTF-8 and changes the
// way the key asks for (Backspace drops one character, a paste only appends,
// typed text is appended whole or not at all, Escape and Return keep it).
#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/version_changer.h"
#include "fuzz_support.h"
#include "screen/texts.h"
#include "store/version_ops.h"

namespace {

namespace fs = std::filesystem;

// The steps a script can take; each reads its arguments from the script.
enum Op : std::uint8_t {
    KEY,         // key code, modifiers, typed text: handed to the overlay
    TEXT,        // text without a key
    CLIPBOARD,   // new clipboard contents
    PASTE,       // Ctrl+V
    KNOWN_PATH,  // one of Harness::known_paths replaces the typed text
    FRAME,       // one frame with a time step of up to 4 s
    QUEUED_KEY,  // key and text events through SDL's queue, then a frame
    BROWSE,      // the Browse button (no dialog program: the overlay)
    OP_COUNT
};

constexpr int MAX_STEPS = 48;   // steps read from one input
constexpr int MAX_FRAMES = 4;   // frames drawn for one input, the last one included

constexpr SDL_Keycode KEYS[] = {SDLK_RETURN, SDLK_ESCAPE, SDLK_BACKSPACE, SDLK_v,
                                SDLK_KP_ENTER, SDLK_RETURN2, SDLK_TAB, SDLK_DELETE,
                                SDLK_a, SDLK_d, SDLK_LEFT, SDLK_SPACE};
constexpr std::uint16_t MODS[] = {KMOD_NONE, KMOD_LCTRL, KMOD_RCTRL, KMOD_LSHIFT,
                                  KMOD_LCTRL | KMOD_LSHIFT, KMOD_LALT, KMOD_CAPS};

// Reads the script front to back; past the end every read gives zeros.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::string bytes(std::size_t n) {
        n = std::min(n, static_cast<std::size_t>(end_ - p_));
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    std::string text(std::size_t max) { return bytes(byte() % (max + 1)); }
    SDL_Keycode key() {
        std::uint8_t k = byte();
        if (k < std::size(KEYS)) return KEYS[k];
        if (k < 128) return static_cast<SDL_Keycode>(k);  // printable keys and controls
        std::uint32_t raw = 0;
        for (int i = 0; i < 4; ++i) raw = raw << 8 | byte();
        return static_cast<SDL_Keycode>(raw);
    }
    std::uint16_t mod() {
        std::uint8_t m = byte();
        if (m < std::size(MODS)) return MODS[m];
        const std::uint8_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool resolves_inside(const std::string& base, const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real && std::string_view(real.get()).starts_with(base + "/");
}

struct Harness {
    std::string base;  // real path of the temporary base folder
    std::unique_ptr<VersionChangerApp> app;
    std::string first_target;
    std::vector<std::string> known_paths;  // put into the box by KNOWN_PATH
    std::string clipboard;  // as SDL hands it back, up to the first NUL

    Harness() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vc_fuzz_overlay_XXXXXX";
        if (!::mkdtemp(tmpl.data())) fuzz_fail("mkdtemp failed in " + tmpl);
        base = fs::canonical(tmpl).string();
        fs::create_directories(base + "/other");
        fs::create_directories(base + "/\u00fcn\u00efc\u00f8de");
        write_file(base + "/zephlorin.pyw", "print('base')\n");
        write_file(base + "/other/notes.txt", "notes\n");
        write_file(base + "/other/zephlorin.pyw", "print('other')\n");
        write_file(base + "/\u00fcn\u00efc\u00f8de/zephlorin.pyw", "print('\u00fc')\n");
        if (::chdir(base.c_str()) != 0) fuzz_fail("cannot enter " + base);
        known_paths = {base + "/zephlorin.pyw",
                       "zephlorin.pyw",
                       "other/notes.txt",
                       "./other/zephlorin.pyw",
                       "other",
                       "missing.pyw",
                       "../" + fs::path(base).filename().string() + "/other/notes.txt",
                       "\"" + base + "/other/notes.txt\"",
                       "  'other/zephlorin.pyw'  ",
                       "\u00fcn\u00efc\u00f8de/zephlorin.pyw",
                       "versions"};

        // fontconfig keeps a few hundred bytes of its configuration that it
        // never frees (see scripts/lsan.supp); loading it here, outside leak
        // tracking, spares every allocation the cost of a full stack.
        __lsan_disable();
        FcInit();
        __lsan_enable();
        app = std::make_unique<VersionChangerApp>(base);
        first_target = app->main_pyw;
    }

    ~Harness() {
        app.reset();
        if (::chdir("/") == 0) {
            std::error_code ec;
            fs::remove_all(base, ec);
        }
    }

    // Back to the state right after start-up, as far as the overlay goes.
    void reset() {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (app->main_pyw != first_target) app->_adopt_target(first_target, "");
        app->path_input_active = false;
        app->path_input_text.clear();
        app->_set_status("", COL_GREEN, 0.0);
        app->running = true;
        SDL_SetClipboardText("");
        clipboard.clear();
    }

    // Whether a Return now would leave the tool pointing inside base.
    bool return_stays_inside() const {
        const std::string path = trim_typed_path(app->path_input_text);
        return !is_regular_file(path) || resolves_inside(base, path);
    }

    void check_target() const {
        fuzz_check(app->main_pyw == first_target || resolves_inside(base, app->main_pyw),
                   "target outside the base folder: " + escaped(app->main_pyw));
        fuzz_check(is_valid_utf8(app->path_input_text),
                   "typed text is not UTF-8: " + escaped(app->path_input_text));
    }
};

Harness* harness = nullptr;

// How one key press, handed straight to the overlay, may change the text.
void check_text_change(const KeyPress& key, const std::string& before,
                       const VersionChangerApp& app) {
    const std::string& after = app.path_input_text;
    const std::string what = "key " + std::to_string(key.key) + " mod " + std::to_string(key.mod) +
                             " text \"" + escaped(key.text) + "\": \"" + escaped(before) +
                             "\" became \"" + escaped(after) + "\"";
    fuzz_check(is_valid_utf8(after), "not UTF-8 after " + what);
    if (key.key == SDLK_ESCAPE) {
        fuzz_check(!app.path_input_active && after == before, "Escape: " + what);
    } else if (key.key == SDLK_RETURN) {
        fuzz_check(after == before, "Return: " + what);
    } else if (key.key == SDLK_BACKSPACE) {
        bool one_dropped = before.empty()
                               ? after.empty()
                               : after.size() < before.size() && before.starts_with(after);
        if (one_dropped && !before.empty()) {
            // One character: a well-formed sequence or one ill-formed part.
            const std::string_view cut = std::string_view(before).substr(after.size());
            one_dropped = std::abs(utf8_sequence_at(cut, 0)) == static_cast<int>(cut.size());
        }
        fuzz_check(one_dropped, "Backspace: " + what);
    } else if (key.key == SDLK_v && (key.mod & KMOD_CTRL)) {
        fuzz_check(after.starts_with(before), "paste: " + what);
    } else {
        fuzz_check(after == before || after == before + key.text, "typing: " + what);
    }
}

// A key press handed to the overlay, opened first the way Browse opens it.
void press(const KeyPress& key) {
    VersionChangerApp& app = *harness->app;
    if (!app.path_input_active) app._handle_browse();
    if (key.key == SDLK_RETURN && !harness->return_stays_inside()) return;
    const std::string before = app.path_input_text;
    app._handle_path_input_key(key);
    check_text_change(key, before, app);
}

// A key press and its text through SDL's queue, dispatched by one frame.
void queued_press(SDL_Keycode key, std::uint16_t mod, const std::string& text) {
    VersionChangerApp& app = *harness->app;
    if (key == SDLK_RETURN && app.path_input_active && !harness->return_stays_inside()) return;
    SDL_Event e{};
    if (key != 0) {
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        e.key.windowID = SDL_GetWindowID(app.window);
        SDL_PushEvent(&e);
    }
    if (!text.empty()) {
        e = SDL_Event{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, text.c_str(), sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    app.step(1.0 / 60);
}

void run_step(Script& script, int& frames) {
    VersionChangerApp& app = *harness->app;
    switch (script.byte() % OP_COUNT) {
    case KEY: {
        KeyPress key{script.key(), script.mod(), {}, {}};
        key.text = script.text(8);
        if (is_paste(key)) key.clipboard = harness->clipboard;  // as a frame reads it
        press(key);
        break;
    }
    case TEXT:
        press(KeyPress{0, 0, script.text(40), {}});
        break;
    case CLIPBOARD:  // for pastes through the queue, and for the ones below
        harness->clipboard = script.text(255).c_str();
        SDL_SetClipboardText(harness->clipboard.c_str());
        break;
    case PASTE:  // left or right Ctrl
        press(KeyPress{SDLK_v, MODS[1 + script.byte() % 2], {}, harness->clipboard});
        break;
    case KNOWN_PATH:  // as if typed into the emptied box
        if (!app.path_input_active) app._handle_browse();
        app.path_input_text = harness->known_paths[script.byte() % harness->known_paths.size()];
        break;
    case FRAME:
        if (frames < MAX_FRAMES - 1) {
            ++frames;
            app.step(script.byte() / 64.0);  // up to 4 s: status messages run out
        }
        break;
    case QUEUED_KEY: {
        SDL_Keycode key = script.key();
        std::uint16_t mod = script.mod();
        std::string text = script.text(40);
        if (frames < MAX_FRAMES - 1) {
            ++frames;
            queued_press(key, mod, text);
        }
        break;
    }
    case BROWSE:
        app._handle_browse();
        break;
    }
    harness->check_target();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TK_AVAILABLE = false;  // Browse opens the overlay, never a dialog program
    harness = new Harness();
    std::atexit([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness->reset();
    Script script(data, size);
    int frames = 0;
    for (int i = 0; i < MAX_STEPS && !script.done(); ++i) run_step(script, frames);
    harness->app->step(1.0 / 60);
    harness->check_target();
    return 0;
}
