// The real-window harness: processes with bounded waits, xdotool input,
// Xlib close requests and pixel reads.
#include "window_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the program may take from exec to its first presented frame:
// well under a second on an idle machine, a few seconds on a busy one.
constexpr double WINDOW_TIMEOUT_S = 15.0;

std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (std::string& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits for pid until the deadline; true and the raw status when it ended.
bool reap_until(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Xlib's default error handler ends the process; a test that reads a window
// which just went away should fail instead, so errors are only recorded.
int last_x_error = 0;
int record_x_error(Display*, XErrorEvent* e) {
    last_x_error = e->error_code;
    return 0;
}

// Xvfb resets itself whenever its last client disconnects, and a client that
// connects during the reset is closed before the connection is set up:
// XOpenDisplay then fails, in xdotool and in the program alike. So this
// process opens one connection before each test starts anything and keeps it
// open for the rest of its life; the server never runs out of clients while a
// test drives it. The first attempt may meet the reset that the previous test
// process caused by ending, so opening retries for a short while.
Display* held_display(const std::string& name) {
    static Display* display = nullptr;
    if (display) return display;
    auto start = Clock::now();
    while (!(display = XOpenDisplay(name.c_str())) && seconds_since(start) < 5.0) sleep_seconds(0.05);
    if (!display) throw std::runtime_error("cannot open display " + name);
    XSetErrorHandler(record_x_error);
    return display;
}

int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int channel(unsigned long pixel, unsigned long mask) {
    unsigned long v = (pixel & mask) >> mask_shift(mask);
    unsigned long max = mask >> mask_shift(mask);
    return max == 0 ? 0 : static_cast<int>(v * 255 / max);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

bool near(const Rgb& a, const Rgb& b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

Rgb Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_)
        throw std::out_of_range("pixel outside the screenshot");
    return px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)];
}

CommandResult run_command(const std::vector<std::string>& argv_in, double timeout_s) {
    std::vector<std::string> args = argv_in;
    std::vector<char*> argv = c_strings(args);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }

    CommandResult result;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeout_s));
    bool open = true;
    while (open && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        int n = ::poll(&p, 1, 20);
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = ::read(out[0], buf, sizeof buf);
        if (got > 0) result.out.append(buf, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) open = false;
    }
    ::close(out[0]);
    int status = 0;
    if (!reap_until(pid, deadline, status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.status = -1;
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool wait_until(const std::function<bool()>& cond, double timeout_s, double step_s) {
    auto start = Clock::now();
    for (;;) {
        if (cond()) return true;
        if (seconds_since(start) >= timeout_s) return cond();
        sleep_seconds(step_s);
    }
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::vector<std::string> version_folders(const std::string& versions_dir) {
    static const std::regex pattern(R"(v\d{3}_\d{4}-\d{2}-\d{2}_\d{2}-\d{2})");
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(versions_dir, ec)) {
        std::string name = e.path().filename().string();
        if (std::regex_match(name, pattern)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string folder_name_at(int number, time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
    char name[48];
    std::snprintf(name, sizeof name, "v%03d_%s", number, stamp);
    return name;
}

// ---------------------------------------------------------------- AppProcess

AppProcess::AppProcess(const std::string& display, const std::string& base_dir,
                       const std::string& path_env, const std::string& home)
    : display_(display), log_path_(home + "/app.log") {
    // SDL quietly falls back to an off-screen video driver when it cannot
    // reach the display; naming x11 turns that into a start-up error that
    // the window wait reports, instead of a run without a window.
    std::vector<std::string> env = {"DISPLAY=" + display, "PATH=" + path_env, "HOME=" + home,
                                    "SDL_VIDEODRIVER=x11"};
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    std::vector<std::string> args = {base_dir + "/version_changer"};
    std::vector<char*> argv = c_strings(args);
    std::vector<char*> envp = c_strings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Its own process group, so teardown also reaches a dialog it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(rc));
    try {
        wait_for_window();
    } catch (...) {
        // No destructor runs for a half-built object: end the process here.
        stop();
        throw;
    }
}

void AppProcess::stop() {
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
    }
}

AppProcess::~AppProcess() { stop(); }

std::string AppProcess::log() const {
    try {
        return read_file(log_path_);
    } catch (const std::exception&) {
        return {};
    }
}

void AppProcess::wait_for_window() {
    // SDL may replace the window it first shows: on X11 it presents the
    // window surface through an OpenGL texture when it can, and setting that
    // up destroys the plain window and creates one that supports OpenGL. So a
    // window found early can vanish; only a window that shows a presented
    // frame is the one the program goes on drawing into.
    //
    // Waiting for that frame matters for input too: the window shows before
    // the program has opened its fonts and entered its frame loop, and SDL
    // drops a click handled within 10 ms of the window's focus event (a click
    // that focuses a window is not meant to act). Once a frame is presented,
    // the loop has taken the focus event; a short pause covers the rest.
    auto start = Clock::now();
    const std::string title = std::string("^") + APP_TITLE + "$";
    bool seen = false;
    while (seconds_since(start) < WINDOW_TIMEOUT_S) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            throw std::runtime_error("the program ended (status " + std::to_string(exit_code_of(status)) +
                                     ") before its window was drawn; its output:\n" + log());
        }
        CommandResult r = run_command(
            {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name", title});
        if (r.status == 0 && !r.out.empty()) {
            seen = true;
            unsigned long candidate = std::stoul(r.out);
            try {
                Screenshot shot = screenshot_of_window(display_, candidate);
                for (auto [x, y] : {std::pair{0, 0}, {400, 300}, {10, 590}}) {
                    if (shot.at(x, y) != Rgb{0, 0, 0}) {
                        window_ = candidate;
                        sleep_seconds(0.05);
                        return;
                    }
                }
            } catch (const std::exception&) {
                // Gone between the search and the read: search again.
            }
        }
        sleep_seconds(0.03);
    }
    throw std::runtime_error(std::string(seen ? "the window titled \"" : "no visible window titled \"") +
                             APP_TITLE + (seen ? "\" showed no drawn frame" : "\"") + " within " +
                             std::to_string(WINDOW_TIMEOUT_S) + " s; program output:\n" + log());
}

void AppProcess::move_mouse(int x, int y) {
    CommandResult r = run_command({"xdotool", "mousemove", "--window", std::to_string(window_),
                                   std::to_string(x), std::to_string(y)});
    if (r.status != 0) throw std::runtime_error("xdotool mousemove failed");
}

void AppProcess::click(int x, int y, int button) {
    CommandResult r = run_command({"xdotool", "mousemove", "--window", std::to_string(window_),
                                   std::to_string(x), std::to_string(y), "click",
                                   std::to_string(button)});
    if (r.status != 0) throw std::runtime_error("xdotool click failed");
}

void AppProcess::key(const std::string& keys, int repeat) {
    CommandResult r = run_command({"xdotool", "key", "--delay", "15", "--repeat",
                                   std::to_string(repeat), keys});
    if (r.status != 0) throw std::runtime_error("xdotool key " + keys + " failed");
}

void AppProcess::type(const std::string& text) {
    CommandResult r = run_command({"xdotool", "type", "--delay", "15", text});
    if (r.status != 0) throw std::runtime_error("xdotool type failed");
}

void AppProcess::request_close() {
    Display* d = held_display(display_);
    last_x_error = 0;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window_, False, NoEventMask, &ev);
    XSync(d, False);
    if (last_x_error) throw std::runtime_error("sending the close request failed");
}

bool AppProcess::accepts_close_request() {
    Display* d = held_display(display_);
    Atom wanted = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(d, window_, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found = found || protocols[i] == wanted;
        XFree(protocols);
    }
    return found;
}

bool AppProcess::fixed_size(int w, int h) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(held_display(display_), window_, &hints, &supplied)) return false;
    return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == w &&
           hints.min_height == h && hints.max_width == w && hints.max_height == h;
}

std::optional<int> AppProcess::wait_exit(double timeout_s) {
    if (reaped_) return std::nullopt;
    int status = 0;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeout_s));
    if (!reap_until(pid_, deadline, status)) return std::nullopt;
    reaped_ = true;
    return exit_code_of(status);
}

Screenshot AppProcess::screenshot() { return screenshot_of_window(display_, window_); }

Screenshot screenshot_of_window(const std::string& display, unsigned long window) {
    Display* d = held_display(display);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, window, &attrs))
        throw std::runtime_error("cannot read the window's attributes");
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the window's pixels");
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(attrs.width) * static_cast<std::size_t>(attrs.height));
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            pixels.push_back({channel(p, image->red_mask), channel(p, image->green_mask),
                              channel(p, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return Screenshot(attrs.width, attrs.height, std::move(pixels));
}

// ---------------------------------------------------------------- RealWindowTest

void RealWindowTest::SetUp() {
    const char* display = std::getenv("XVFB_DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "XVFB_DISPLAY is not set: real-window tests need the Xvfb display that ./test starts";
    display_ = display;
    // xdotool, xclip and import started from here talk to the same display.
    ::setenv("DISPLAY", display, 1);
    held_display(display_);

    dir_ = std::make_unique<TempDir>();
    base_ = fs::canonical(dir_->path()).string();
    fs::copy_file(VERSION_CHANGER_EXE, at("version_changer"));
    fs::permissions(at("version_changer"), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
    make_dirs(empty_bin());
}

void RealWindowTest::TearDown() {
    if (app_ && HasFailure()) {
        std::string log = app_->log();
        if (!log.empty()) std::cerr << "program output:\n" << log << "\n";
    }
    app_.reset();
}

AppProcess& RealWindowTest::launch(const std::string& path_env) {
    app_.reset();
    app_ = std::make_unique<AppProcess>(display_, base_, path_env.empty() ? empty_bin() : path_env, base_);
    return *app_;
}

// ---------------------------------------------------------------- ClipboardText

ClipboardText::ClipboardText(const std::string& text) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // -quiet keeps xclip in the foreground, so its pid stays the one to end.
    std::vector<std::string> args = {"xclip", "-quiet", "-selection", "clipboard"};
    std::vector<char*> argv = c_strings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        throw std::runtime_error(std::string("cannot start xclip: ") + std::strerror(rc));
    }
    if (::write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(in[1]);
        throw std::runtime_error("cannot hand the text to xclip");
    }
    ::close(in[1]);
    // xclip owns the selection only after it has read all of its input.
    bool owned = wait_until(
        [&] {
            CommandResult r = run_command({"xclip", "-o", "-selection", "clipboard"}, 2.0);
            return r.status == 0 && r.out == text;
        },
        5.0, 0.02);
    if (!owned) throw std::runtime_error("xclip did not take the clipboard");
}

ClipboardText::~ClipboardText() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}
