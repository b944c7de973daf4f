// How the built program starts: with no display it stops at once with one
// line saying so; started through a link in a project folder it works in
// that folder, as a copy there would; under a native Wayland compositor
// (weston, nested in the test display) it shows the same pixels as on X11.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/png_image.h"
#include "window_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

constexpr int SAVE_X = 480 + 95, SAVE_Y = 10 + 16;

// An X display number that no server listens on.
std::string unused_display() {
    for (int n = 700;; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    }
}

TEST(StartWithoutDisplay, ExitsWithOneLineWithinSeconds) {
    TempDir home;
    const std::string nowhere = unused_display();
    struct Case {
        const char* name;
        std::vector<std::string> env;  // besides PATH and HOME
        std::string reason;            // what the line must say after the prefix
    };
    const Case cases[] = {
        {"DISPLAY and WAYLAND_DISPLAY unset", {}, "DISPLAY and WAYLAND_DISPLAY are not set"},
        {"DISPLAY names no server", {"DISPLAY=" + nowhere},
         "no display could be reached (DISPLAY=" + nowhere + ", WAYLAND_DISPLAY is not set)"},
        {"both name nothing",
         {"DISPLAY=" + nowhere, "WAYLAND_DISPLAY=nowhere-0", "XDG_RUNTIME_DIR=" + home.path()},
         "no display could be reached (DISPLAY=" + nowhere + ", WAYLAND_DISPLAY=nowhere-0)"},
    };
    for (const Case& c : cases) {
        // env -i: nothing of this process's environment leaks in, no
        // SDL_VIDEODRIVER above all. The shell joins stderr to the output.
        std::vector<std::string> argv = {"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.path()};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.insert(argv.end(), {"sh", "-c", "exec \"$0\" 2>&1", VERSION_CHANGER_EXE});
        auto start = std::chrono::steady_clock::now();
        CommandResult r = run_command(argv, 10.0);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 1) << c.name << "; output:\n" << r.out;
        EXPECT_LT(took, 5.0) << c.name;
        EXPECT_EQ(r.out.rfind("cannot open a window: ", 0), 0u) << c.name << "; output:\n" << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.name << "; output:\n" << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.name << ": not one line:\n" << r.out;
    }
}

using StartWindowTest = RealWindowTest;

// The executable installed once, in a folder of its own, and a link to it in
// a project folder: the program finds the project's file and keeps its
// versions there, and leaves the installed folder alone.
TEST_F(StartWindowTest, StartedThroughALinkWorksInTheLinksFolder) {
    make_dirs(at("project"));
    write_file(at("project/zephlorin.pyw"), "print('kept next to the link')\n");
    fs::create_symlink(at("version_changer"), at("project/version_changer"));

    app_ = std::make_unique<AppProcess>(display_, at("project"), empty_bin(), base());
    app_->click(SAVE_X, SAVE_Y);
    ASSERT_TRUE(wait_until([&] { return version_folders(at("project/versions")).size() == 1; }, 5.0))
        << "Save stored nothing in project/versions";
    std::string folder = version_folders(at("project/versions")).front();
    EXPECT_EQ(read_file(at("project/versions/" + folder + "/zephlorin.pyw")),
              "print('kept next to the link')\n");
    EXPECT_FALSE(path_exists(at("versions"))) << "a versions folder was made next to the real file";
}

// The window carries the installed 64 px icon, pixel for pixel, and the
// class name that the desktop entry's StartupWMClass names, so docks show
// the tool's icon and name for its window.
TEST_F(StartWindowTest, WindowShowsTheInstalledIconAndClass) {
    AppProcess& app = launch();
    std::string png = read_file(INSTALLED_ICON_64);
    std::optional<RgbaImage> icon =
        decode_png_rgba(reinterpret_cast<const unsigned char*>(png.data()), png.size());
    ASSERT_TRUE(icon.has_value());

    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, app.window(), XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False,
                       XA_CARDINAL, &type, &format, &count, &after, &data);
    XClassHint hint{};
    bool has_class = XGetClassHint(d, app.window(), &hint);
    std::string res_class = has_class && hint.res_class ? hint.res_class : "";
    if (has_class) {
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    // Xlib hands 32-bit properties over as longs: width, height, then ARGB.
    std::vector<unsigned long> cardinals;
    if (data) cardinals.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    XCloseDisplay(d);

    std::optional<int> ended = app.wait_exit(0.0);
    ASSERT_FALSE(ended.has_value()) << "the program ended (status " << *ended << "):\n" << app.log();
    EXPECT_EQ(res_class, VC_APP_ID);
    ASSERT_GE(cardinals.size(), 2u) << "the window has no icon";
    ASSERT_EQ(cardinals[0], static_cast<unsigned long>(icon->w));
    ASSERT_EQ(cardinals[1], static_cast<unsigned long>(icon->h));
    ASSERT_EQ(cardinals.size(), 2u + static_cast<std::size_t>(icon->w * icon->h));
    int differing = 0;
    for (int i = 0; i < icon->w * icon->h; ++i) {
        const unsigned char* p = &icon->pixels[static_cast<std::size_t>(i) * 4];
        unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
        differing += (cardinals[2 + static_cast<std::size_t>(i)] & 0xffffffffUL) != argb;
    }
    EXPECT_EQ(differing, 0) << "pixels of the window's icon differ from the installed 64 px icon";
}

// ---------------------------------------------------------------- Wayland

// A process started with exactly the given environment, its output in a
// file; killed (its whole group) when the object goes.
class Spawned {
public:
    Spawned(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log)
        : log_(log) {
        auto c_strings = [](std::vector<std::string>& items) {
            std::vector<char*> out;
            for (std::string& item : items) out.push_back(item.data());
            out.push_back(nullptr);
            return out;
        };
        std::vector<char*> args = c_strings(argv), envp = c_strings(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    ~Spawned() {
        if (!ended_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const { return path_exists(log_) ? read_file(log_) : ""; }
    // The exit code once it ended, or nullopt while it still runs.
    std::optional<int> wait_exit(double timeout_s) {
        int status = 0;
        bool done = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_s);
        if (!done) return std::nullopt;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Where the 800 x 600 frame lies inside a larger picture, pixel for pixel.
std::optional<std::pair<int, int>> find_frame(const Screenshot& big, const Screenshot& frame) {
    for (int oy = 0; oy + frame.height() <= big.height(); ++oy) {
        for (int ox = 0; ox + frame.width() <= big.width(); ++ox) {
            bool same = true;
            for (int y = 0; same && y < frame.height(); y += (y == 0 ? 1 : 7))
                for (int x = 0; same && x < frame.width(); ++x)
                    same = big.at(ox + x, oy + y) == frame.at(x, y);
            if (same) return std::pair{ox, oy};
        }
    }
    return std::nullopt;
}

int differing_pixels(const Screenshot& big, std::pair<int, int> at, const Screenshot& frame) {
    int count = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            count += big.at(at.first + x, at.second + y) != frame.at(x, y);
    return count;
}

std::string program_on_path(const std::string& name) {
    CommandResult r = run_command({"sh", "-c", "command -v " + name});
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
}

// The same start on X11 and on native Wayland: weston runs nested in the
// test display with its X11 back end, and the program, told to use Wayland
// and given no X display, draws into it. Its frame must match the X11 one
// pixel for pixel, and a termination signal ends it in order (status 0).
TEST_F(StartWindowTest, NativeWaylandShowsTheSameFrameAsX11) {
    const std::string weston = program_on_path("weston");
    if (weston.empty()) GTEST_SKIP() << "weston is not installed";
    write_file(at("zephlorin.pyw"), "print('same on both')\n");
    // The pointer away from both windows, so nothing is hovered.
    run_command({"xdotool", "mousemove", "1279", "1023"});

    Screenshot x11 = launch().screenshot();
    app_->key("Escape");
    ASSERT_EQ(app_->wait_exit(5.0), std::optional<int>(0));

    const std::string runtime = at("runtime");
    make_dirs(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string socket = "vc-test-" + std::to_string(::getpid());
    Spawned compositor({weston, "--backend=x11-backend.so", "--use-pixman", "--no-config",
                        "--socket=" + socket, "--width=1000", "--height=800", "--idle-time=0"},
                       {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + runtime, "HOME=" + base(),
                        "PATH=/usr/bin:/bin"},
                       at("weston.log"));
    ASSERT_TRUE(wait_until([&] { return path_exists(runtime + "/" + socket); }, 10.0))
        << "weston did not start:\n" << compositor.log();
    std::string output;
    ASSERT_TRUE(wait_until([&] {
        CommandResult r = run_command({"xdotool", "search", "--onlyvisible", "--class", "^weston"});
        output = r.out.substr(0, r.out.find('\n'));
        return r.status == 0 && !output.empty();
    }, 10.0)) << "no weston window on the test display:\n" << compositor.log();

    Spawned tool({at("version_changer")},
                 {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime, "SDL_VIDEODRIVER=wayland",
                  "HOME=" + base(), "PATH=" + empty_bin()},
                 at("wayland-app.log"));
    std::optional<std::pair<int, int>> found;
    wait_until([&] {
        found = find_frame(screenshot_of_window(display_, std::stoul(output)), x11);
        return found.has_value() || ::waitpid(tool.pid(), nullptr, WNOHANG) == tool.pid();
    }, 15.0, 0.1);
    ASSERT_TRUE(found.has_value()) << "the X11 frame never showed in weston; program output:\n" << tool.log();
    EXPECT_EQ(differing_pixels(screenshot_of_window(display_, std::stoul(output)), *found, x11), 0);

    ::kill(tool.pid(), SIGTERM);
    EXPECT_EQ(tool.wait_exit(5.0), std::optional<int>(0)) << tool.log();
}

}  // namespace
