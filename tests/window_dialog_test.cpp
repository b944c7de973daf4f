// The open-file dialog in the real window, with a stand-in dialog program
// that takes the keyboard as zenity does: Escape held down to close it does
// not end the tool, and while it is open the window goes on answering the
// window manager's liveness pings and keeps clicks for after it.
#include <filesystem>
#include <optional>
#include <string>

#include "window_support.h"

// After GoogleTest, whose names Xlib's macros (None) would clash with.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

constexpr int SAVE_X = 480 + 95, SAVE_Y = 10 + 16;
constexpr int BROWSE_X = 680 + 54, BROWSE_Y = 10 + 16;
constexpr const char* DIALOG_TITLE = "^Select zephlorin.pyw$";

// Quick auto-repeat while it lives, so a key held for a second repeats
// dozens of times; the server's setting comes back afterwards.
class FastAutoRepeat {
public:
    explicit FastAutoRepeat(Display* d) : d_(d) {
        XGetKeyboardControl(d_, &saved_);
        XkbGetAutoRepeatRate(d_, XkbUseCoreKbd, &delay_, &interval_);
        XAutoRepeatOn(d_);
        XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, 150, 25);
        XSync(d_, False);
    }
    ~FastAutoRepeat() {
        XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, delay_, interval_);
        if (saved_.global_auto_repeat == AutoRepeatModeOff) XAutoRepeatOff(d_);
        XSync(d_, False);
    }
    FastAutoRepeat(const FastAutoRepeat&) = delete;
    FastAutoRepeat& operator=(const FastAutoRepeat&) = delete;

private:
    Display* d_;
    XKeyboardState saved_{};
    unsigned delay_ = 0, interval_ = 0;
};

class DialogWindowTest : public RealWindowTest {
protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        if (IsSkipped()) return;
        display = XOpenDisplay(display_.c_str());
        ASSERT_NE(display, nullptr);
        make_dirs(at("bin"));
        fs::create_symlink(FAKE_DIALOG_EXE, at("bin/zenity"));
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        RealWindowTest::TearDown();
    }

    // Clicks Browse and waits for the dialog's window; 0 when none came.
    unsigned long open_dialog(AppProcess& app) {
        app.click(BROWSE_X, BROWSE_Y);
        unsigned long dialog = 0;
        wait_until([&] {
            CommandResult r = run_command({"xdotool", "search", "--onlyvisible", "--name", DIALOG_TITLE});
            if (r.status == 0 && !r.out.empty()) dialog = std::stoul(r.out);
            return dialog != 0 && focused() == dialog;
        }, 5.0);
        return dialog;
    }

    unsigned long focused() {
        CommandResult r = run_command({"xdotool", "getwindowfocus"});
        return r.status == 0 && !r.out.empty() ? std::stoul(r.out) : 0;
    }

    bool dialog_gone() {
        return run_command({"xdotool", "search", "--onlyvisible", "--name", DIALOG_TITLE}).status != 0;
    }

    Display* display = nullptr;
};

TEST_F(DialogWindowTest, EscapeHeldToCloseTheDialogDoesNotEndTheTool) {
    AppProcess& app = launch(at("bin"));
    FastAutoRepeat repeat(display);
    ASSERT_NE(open_dialog(app), 0u) << "the dialog did not open or take the keyboard";

    // Escape goes down in the dialog, which closes on it; the key stays held.
    run_command({"xdotool", "keydown", "Escape"});
    ASSERT_TRUE(wait_until([&] { return dialog_gone(); }, 5.0)) << "the dialog did not close on Escape";
    // A window manager hands the keyboard back to the tool's window, which
    // now gets the held key's repeats.
    run_command({"xdotool", "windowfocus", "--sync", std::to_string(app.window())});
    sleep_seconds(1.0);
    run_command({"xdotool", "keyup", "Escape"});
    EXPECT_FALSE(app.wait_exit(0.5).has_value()) << "the Escape held in the dialog ended the tool";

    // A fresh press in the tool's own window still ends it.
    app.key("Escape");
    EXPECT_EQ(app.wait_exit(5.0), std::optional<int>(0));
}

TEST_F(DialogWindowTest, WhileTheDialogIsOpenPingsAreAnsweredAndClicksWait) {
    write_file(at("zephlorin.pyw"), "print('saved after the dialog')\n");
    AppProcess& app = launch(at("bin"));
    ASSERT_NE(open_dialog(app), 0u) << "the dialog did not open or take the keyboard";

    // The window manager's liveness check: _NET_WM_PING to the window, which
    // answers by sending it back to the root window.
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = app.window();
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = 4242;
    ev.xclient.data.l[2] = static_cast<long>(app.window());
    XSendEvent(display, app.window(), False, NoEventMask, &ev);
    XFlush(display);
    bool answered = wait_until([&] {
        while (XPending(display)) {
            XEvent got;
            XNextEvent(display, &got);
            if (got.type == ClientMessage && got.xclient.message_type == protocols &&
                static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == 4242 &&
                static_cast<unsigned long>(got.xclient.data.l[2]) == app.window())
                return true;
        }
        return false;
    }, 3.0);
    EXPECT_TRUE(answered) << "no answer to _NET_WM_PING while the dialog was open";

    // A click on Save waits in the queue while the dialog is open ...
    app.click(SAVE_X, SAVE_Y);
    sleep_seconds(0.5);
    EXPECT_TRUE(version_folders(at("versions")).empty()) << "the click was handled while the dialog was open";
    // ... and is handled once it closes.
    run_command({"xdotool", "key", "Escape"});
    ASSERT_TRUE(wait_until([&] { return dialog_gone(); }, 5.0));
    EXPECT_TRUE(wait_until([&] { return version_folders(at("versions")).size() == 1; }, 5.0))
        << "the click made during the dialog was lost";
    EXPECT_FALSE(app.wait_exit(0.3).has_value()) << "the Escape that closed the dialog ended the tool";
}

}  // namespace
