// Driving the real executable in a real X window: the display that ./test
// starts (XVFB_DISPLAY), xdotool for the mouse and keyboard, Xlib for the
// window manager's close request and for reading the window's pixels.
//
// Every wait here is bounded and polls in short steps, so a broken build
// fails a test within seconds instead of hanging the run.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

inline constexpr const char* APP_TITLE = "Zephlorin Version Changer";

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);
// Each channel within tol of the other's.
bool near(const Rgb& a, const Rgb& b, int tol);

// The window's pixels at one moment.
class Screenshot {
public:
    Screenshot(int w, int h, std::vector<Rgb> pixels) : w_(w), h_(h), px_(std::move(pixels)) {}
    int width() const { return w_; }
    int height() const { return h_; }
    Rgb at(int x, int y) const;

private:
    int w_, h_;
    std::vector<Rgb> px_;
};

// What a helper program printed on its standard output, and how it ended
// (its exit code; -1 when it had to be killed at the deadline or died of a
// signal).
struct CommandResult {
    int status = -1;
    std::string out;
};
// Runs a program found on this process's PATH, with this process's
// environment, and kills it if it is still running after timeout_s.
CommandResult run_command(const std::vector<std::string>& argv, double timeout_s = 10.0);

// Polls cond every step_s until it holds or timeout_s has passed; returns
// its last answer.
bool wait_until(const std::function<bool()>& cond, double timeout_s, double step_s = 0.02);
void sleep_seconds(double s);

// Names of the entries of a versions folder that look like version folders
// (v + three digits + _YYYY-MM-DD_HH-MM), sorted; empty if the folder is absent.
std::vector<std::string> version_folders(const std::string& versions_dir);
// The folder name a Save at this moment would get for the given number:
// v{NNN}_{local date}_{local hour-minute}.
std::string folder_name_at(int number, time_t when);

// The pixels of any window on the display, the whole of it.
Screenshot screenshot_of_window(const std::string& display, unsigned long window);

// One run of the executable, copied into a base directory of the test's
// choosing, in its own process group, with a controlled environment:
// DISPLAY, PATH and HOME (and TZ when this process has one) and nothing else.
class AppProcess {
public:
    // Starts the program and waits (bounded) until its window is visible.
    // path_env is the PATH the program sees; it decides whether a dialog
    // program is found.
    AppProcess(const std::string& display, const std::string& base_dir,
               const std::string& path_env, const std::string& home);
    // Kills whatever is still running of the process group.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    unsigned long window() const { return window_; }
    // Everything the program wrote to stdout and stderr so far.
    std::string log() const;

    // Mouse at window coordinates, then a press and release of the button.
    void click(int x, int y, int button = 1);
    void move_mouse(int x, int y);
    // xdotool key names: "Escape", "Return", "ctrl+v", "d".
    void key(const std::string& keys, int repeat = 1);
    void type(const std::string& text);
    // The window manager's close request (WM_DELETE_WINDOW client message).
    void request_close();
    // True when the window lists WM_DELETE_WINDOW in its WM_PROTOCOLS, so a
    // window manager would ask rather than kill it.
    bool accepts_close_request();
    // True when the window tells a window manager that it cannot be resized:
    // its size hints hold this size as both the smallest and the largest.
    bool fixed_size(int w, int h);
    // The exit code once the process ended, or nullopt when it is still
    // running after timeout_s; a death by signal gives 128 + the signal.
    std::optional<int> wait_exit(double timeout_s);
    // The window's whole drawing area.
    Screenshot screenshot();

private:
    void wait_for_window();
    // Kills the process group and reaps the program, once.
    void stop();

    std::string display_;
    std::string log_path_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    unsigned long window_ = 0;
};

// Base for every real-window test: skips when ./test has not started a
// display, points this process's DISPLAY at it, and gives a fresh base
// directory holding a copy of the executable (a copy, because the program
// finds its base directory through the link-free path of its executable).
class RealWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The base directory as the program sees it (no links).
    std::string base() const { return base_; }
    std::string at(const std::string& rel) const { return base_ + "/" + rel; }
    // An empty folder meant as PATH when no dialog program should be found.
    std::string empty_bin() const { return at("no-programs"); }

    // Starts the program with the given PATH (default: no dialog program).
    AppProcess& launch(const std::string& path_env = "");

    std::string display_;
    std::unique_ptr<TempDir> dir_;
    std::string base_;
    std::unique_ptr<AppProcess> app_;
};

// Puts text on the CLIPBOARD selection through xclip for as long as the
// object lives, and ends that xclip by its process id.
class ClipboardText {
public:
    explicit ClipboardText(const std::string& text);
    ~ClipboardText();
    ClipboardText(const ClipboardText&) = delete;
    ClipboardText& operator=(const ClipboardText&) = delete;

private:
    pid_t pid_ = -1;
};
