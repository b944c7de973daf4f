// Choosing another target file in the real window: through a dialog program
// found on PATH, and, without one, through the path overlay by typing or by
// pasting from the clipboard.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "window_support.h"

namespace {

constexpr int SAVE_X = 480 + 95, SAVE_Y = 10 + 16;
constexpr int BROWSE_X = 680 + 54, BROWSE_Y = 10 + 16;

// Points that the overlay dims and nothing else draws over: the empty list,
// the right panel, the top bar's corner, the foot of the window.
const std::vector<std::pair<int, int>> DIM_POINTS = {{50, 300}, {600, 150}, {5, 5}, {770, 590}};
constexpr Rgb PROMPT_FILL{35, 35, 50};

using TargetWindowTest = RealWindowTest;

// Black at alpha 180 over c.
Rgb dimmed(const Rgb& c) { return {c.r * 75 / 255, c.g * 75 / 255, c.b * 75 / 255}; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Save stores the adopted file: the version folder appears next to it,
// holding its bytes under the name zephlorin.pyw.
void expect_save_goes_next_to(AppProcess& app, const std::string& dir, const std::string& file) {
    app.click(SAVE_X, SAVE_Y);
    ASSERT_TRUE(wait_until([&] { return version_folders(dir + "/versions").size() == 1; }, 5.0))
        << "no version folder appeared in " << dir << "/versions after Save";
    std::string folder = version_folders(dir + "/versions").front();
    EXPECT_EQ(read_file(dir + "/versions/" + folder + "/zephlorin.pyw"), read_file(file));
}

// Clicks Browse with no dialog program and checks that the overlay dims the
// window and shows its prompt box.
void open_overlay_and_check_dimming(AppProcess& app) {
    Screenshot before = app.screenshot();
    app.click(BROWSE_X, BROWSE_Y);
    auto overlay_shown = [&] {
        Screenshot now = app.screenshot();
        for (auto [x, y] : DIM_POINTS)
            if (!near(now.at(x, y), dimmed(before.at(x, y)), 1)) return false;
        return now.at(105, 300) == PROMPT_FILL;
    };
    ASSERT_TRUE(wait_until(overlay_shown, 3.0)) << [&] {
        Screenshot now = app.screenshot();
        std::ostringstream out;
        out << "overlay not shown after Browse:";
        for (auto [x, y] : DIM_POINTS)
            out << " at " << x << "," << y << " " << before.at(x, y) << " became " << now.at(x, y)
                << " (want " << dimmed(before.at(x, y)) << ")";
        out << "; prompt box " << now.at(105, 300);
        return out.str();
    }();
}

// Confirms the overlay and checks it closed: the dimming is gone.
void confirm_and_check_overlay_closes(AppProcess& app, const Rgb& undimmed_list) {
    app.key("Return");
    EXPECT_TRUE(wait_until([&] { return app.screenshot().at(50, 300) == undimmed_list; }, 3.0))
        << "the overlay stayed open after Return";
}

TEST_F(TargetWindowTest, DialogProgramOnPathChoosesTheTarget) {
    write_file(at("zephlorin.pyw"), "original\n");
    make_dirs(at("chosen"));
    write_file(at("chosen/picked.pyw"), "picked through the dialog\n");
    // A stand-in for zenity: it records its arguments one a line and answers
    // with the chosen file, as zenity does. Only shell built-ins, since its
    // PATH holds nothing else.
    make_dirs(at("fake-bin"));
    write_file(at("fake-bin/zenity"), "#!/bin/sh\n"
                                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                          at("dialog-args.txt") + "'\n"
                                          "printf '%s\\n' '" + at("chosen/picked.pyw") + "'\n"
                                          "exit 0\n");
    ::chmod(at("fake-bin/zenity").c_str(), 0755);

    AppProcess& app = launch(at("fake-bin"));
    app.click(BROWSE_X, BROWSE_Y);
    // Adopting a target creates the versions folder next to it.
    ASSERT_TRUE(wait_until([&] { return path_exists(at("chosen/versions")); }, 5.0))
        << "the dialog's answer was not adopted; dialog ran: " << path_exists(at("dialog-args.txt"));
    EXPECT_EQ(lines_of(read_file(at("dialog-args.txt"))),
              (std::vector<std::string>{"--file-selection", "--title=Select zephlorin.pyw",
                                        "--filename=" + base() + "/",
                                        "--file-filter=Python files | *.pyw *.py",
                                        "--file-filter=All files | *.*"}));

    expect_save_goes_next_to(app, at("chosen"), at("chosen/picked.pyw"));
    EXPECT_TRUE(version_folders(at("versions")).empty()) << "Save went to the old target";
}

TEST_F(TargetWindowTest, WithoutDialogBrowseOpensTheOverlayAndATypedPathIsAdopted) {
    write_file(at("zephlorin.pyw"), "original\n");
    make_dirs(at("typed"));
    write_file(at("typed/notes.py"), "typed into the overlay\n");
    AppProcess& app = launch();
    Rgb list_bg = app.screenshot().at(50, 300);

    open_overlay_and_check_dimming(app);
    // The overlay starts with the current target's path: erase it, type anew.
    app.key("BackSpace", static_cast<int>(at("zephlorin.pyw").size()) + 2);
    app.type(at("typed/notes.py"));
    confirm_and_check_overlay_closes(app, list_bg);

    ASSERT_TRUE(wait_until([&] { return path_exists(at("typed/versions")); }, 5.0))
        << "the typed path was not adopted";
    expect_save_goes_next_to(app, at("typed"), at("typed/notes.py"));
}

TEST_F(TargetWindowTest, WithoutDialogAPathPastedWithCtrlVIsAdopted) {
    write_file(at("zephlorin.pyw"), "original\n");
    // Characters that typing cannot give, and the line break that a path
    // copied from a terminal usually carries.
    const std::string dir = at("pasted dir");
    const std::string file = dir + "/n\u00f6tes.pyw";
    make_dirs(dir);
    write_file(file, "pasted from the clipboard\n");
    AppProcess& app = launch();
    Rgb list_bg = app.screenshot().at(50, 300);

    open_overlay_and_check_dimming(app);
    app.key("BackSpace", static_cast<int>(at("zephlorin.pyw").size()) + 2);
    {
        ClipboardText clipboard(file + "\n");
        app.key("ctrl+v");
        confirm_and_check_overlay_closes(app, list_bg);
        ASSERT_TRUE(wait_until([&] { return path_exists(dir + "/versions"); }, 5.0))
            << "the pasted path was not adopted";
    }
    expect_save_goes_next_to(app, dir, file);
}

}  // namespace
