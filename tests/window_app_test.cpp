// The built program in a real X window: its window, the two orderly ways to
// end it, and Save, Delete and Load worked through the mouse and keyboard.
#include <ctime>
#include <string>
#include <vector>

#include "window_support.h"

namespace {

constexpr Rgb SAVE_BASE{60, 120, 255};

// Centre of the Save button, and of card i's Load and Delete buttons while
// the list is at its top.
constexpr int SAVE_X = 480 + 95, SAVE_Y = 10 + 16;
int card_y(int i) { return 60 + 76 * i; }
int load_x() { return 198 + 30; }
int delete_x() { return 264 + 30; }
int button_y(int i) { return card_y(i) + 23 + 12; }

// A point in the details panel with nothing to hover.
constexpr int REST_X = 790, REST_Y = 300;

using WindowTest = RealWindowTest;

// Clicks Save and waits until the versions folder holds `count` folders.
::testing::AssertionResult save_and_wait(AppProcess& app, const std::string& versions_dir,
                                         std::size_t count) {
    app.click(SAVE_X, SAVE_Y);
    if (wait_until([&] { return version_folders(versions_dir).size() == count; }, 5.0))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "after a click on Save the versions folder holds "
                                         << version_folders(versions_dir).size() << " folders, not "
                                         << count;
}

TEST_F(WindowTest, WindowOpensWithTitleAndSizeAndEscapeEndsWithStatusZero) {
    AppProcess& app = launch();
    CommandResult name = run_command({"xdotool", "getwindowname", std::to_string(app.window())});
    EXPECT_EQ(name.out, std::string(APP_TITLE) + "\n");
    CommandResult geometry =
        run_command({"xdotool", "getwindowgeometry", std::to_string(app.window())});
    EXPECT_NE(geometry.out.find("Geometry: 800x600"), std::string::npos) << geometry.out;
    EXPECT_TRUE(app.fixed_size(800, 600)) << "the window can be resized";

    app.key("Escape");
    std::optional<int> status = app.wait_exit(5.0);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after Escape";
    EXPECT_EQ(*status, 0);
}

TEST_F(WindowTest, CloseRequestEndsWithStatusZero) {
    AppProcess& app = launch();
    // A window manager only asks windows that list the protocol; others it kills.
    EXPECT_TRUE(app.accepts_close_request());
    app.request_close();
    std::optional<int> status = app.wait_exit(5.0);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after the close request";
    EXPECT_EQ(*status, 0);
}

// The frame's pixels are pinned by the headless tests (top bar, divider,
// buttons) and the presented frame by the screenshot test; what only a real
// window shows here is the pointer leaving the button through X's own motion
// events.
TEST_F(WindowTest, SaveClickStoresACopyAndSaveFadesBackOnceThePointerLeaves) {
    const std::string content = "print('hello')\r\n\x00\xff binary tail";
    write_file(at("zephlorin.pyw"), std::string(content.data(), content.size()));
    AppProcess& app = launch();

    time_t before = std::time(nullptr);
    ASSERT_TRUE(save_and_wait(app, at("versions"), 1));
    time_t after = std::time(nullptr);
    std::string folder = version_folders(at("versions")).front();
    EXPECT_TRUE(folder == folder_name_at(1, before) || folder == folder_name_at(1, after)) << folder;
    EXPECT_EQ(read_file(at("versions/" + folder + "/zephlorin.pyw")), content);

    // Save lightens under the pointer and fades back exponentially: move
    // away and wait until the last step of lightening has gone.
    EXPECT_TRUE(wait_until([&] { return app.screenshot().at(575, 11) != SAVE_BASE; }, 3.0))
        << "Save is not lit under the pointer";
    app.move_mouse(REST_X, REST_Y);
    EXPECT_TRUE(wait_until([&] { return app.screenshot().at(575, 11) == SAVE_BASE; }, 3.0))
        << "Save keeps a lit colour with the pointer away: " << app.screenshot().at(575, 11);
}

TEST_F(WindowTest, SaveThreeDeleteOneWithDThenLoadOneBack) {
    const std::vector<std::string> contents = {"version one\n", "version two, longer\n",
                                               "version three\nwith two lines\n"};
    write_file(at("zephlorin.pyw"), contents[0]);
    AppProcess& app = launch();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        write_file(at("zephlorin.pyw"), contents[i]);
        ASSERT_TRUE(save_and_wait(app, at("versions"), i + 1));
    }
    std::vector<std::string> saved = version_folders(at("versions"));
    ASSERT_EQ(saved.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(saved[i].substr(0, 4), "v00" + std::to_string(i + 1));
        EXPECT_EQ(read_file(at("versions/" + saved[i] + "/zephlorin.pyw")), contents[i]);
    }

    // Newest first: card 1 is v002. Delete arms, the banner shows, D deletes.
    app.click(delete_x(), button_y(1));
    app.move_mouse(REST_X, REST_Y);
    ASSERT_TRUE(wait_until([&] { return near(app.screenshot().at(4, 590), Rgb{185, 52, 69}, 2); }, 3.0))
        << "no confirmation banner along the bottom; pixel is " << app.screenshot().at(4, 590);
    EXPECT_EQ(version_folders(at("versions")).size(), 3u) << "Delete alone must not delete";
    app.key("d");
    ASSERT_TRUE(wait_until([&] { return version_folders(at("versions")).size() == 2; }, 5.0));
    EXPECT_EQ(version_folders(at("versions")), (std::vector<std::string>{saved[0], saved[2]}));

    // After the rescan card 1 is v001: Load puts its bytes over the target.
    write_file(at("zephlorin.pyw"), "edited since\n");
    app.click(load_x(), button_y(1));
    EXPECT_TRUE(wait_until([&] { return read_file(at("zephlorin.pyw")) == contents[0]; }, 5.0))
        << "target holds: " << read_file(at("zephlorin.pyw"));
    EXPECT_EQ(read_file(at("versions/" + saved[0] + "/zephlorin.pyw")), contents[0]);
    EXPECT_EQ(read_file(at("versions/" + saved[2] + "/zephlorin.pyw")), contents[2]);
    EXPECT_EQ(version_folders(at("versions")).size(), 2u);
}

}  // namespace
