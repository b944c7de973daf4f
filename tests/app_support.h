// A headless application on a fresh base directory: events are pushed into
// SDL's queue, frames are stepped with a chosen time step, and the window's
// pixels are read back.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "app/version_changer.h"
#include "screen_pixels.h"
#include "test_support.h"

// Gives a global a value for the guard's life and puts the old one back, so
// the order tests run in cannot matter.
template <class T>
class ScopedGlobal {
public:
    ScopedGlobal(T& global, T value) : global_(global), saved_(std::exchange(global, std::move(value))) {}
    ~ScopedGlobal() { global_ = std::move(saved_); }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;

private:
    T& global_;
    T saved_;
};

class AppTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::unique_ptr<VersionChangerApp> app;

    std::string target() const { return tmp / "zephlorin.pyw"; }

    // Builds the application with tmp as the executable's directory.
    void start() {
        app = std::make_unique<VersionChangerApp>(tmp.path());
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void start_with_target(const std::string& content = "print('hello')\n") {
        write_file(target(), content);
        start();
    }

    void step(double dt = 1.0 / 60) { app->step(dt); }

    void push_key(SDL_Keycode key, Uint16 mod = KMOD_NONE, const char* text = nullptr) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        e.key.windowID = SDL_GetWindowID(app->window);
        SDL_PushEvent(&e);
        if (text) push_text(text);
    }
    void push_text(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, text, sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    void push_press(int x, int y, int button = SDL_BUTTON_LEFT) {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = static_cast<Uint8>(button);
        e.button.state = SDL_PRESSED;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
    void push_wheel(int steps) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = steps;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        SDL_PushEvent(&e);
    }
    void push_quit() {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
    void move_mouse(int x, int y) { SDL_WarpMouseInWindow(app->window, x, y); }

    Color pixel(int x, int y) const { return pixel_at(app->screen, x, y); }

    // Whether any pixel of the rectangle has exactly this colour.
    bool has_colour(Rect area, Color c) const {
        for (int y = area.y; y < area.bottom(); ++y)
            for (int x = area.x; x < area.right(); ++x)
                if (pixel(x, y) == c) return true;
        return false;
    }

    // Saves n versions through the app, each one a different content.
    void save_versions(int n) {
        for (int i = 0; i < n; ++i) {
            write_file(target(), "content " + std::to_string(i) + "\n");
            app->_save_version();
        }
    }
};
