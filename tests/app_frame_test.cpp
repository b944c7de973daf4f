// The application frame: start-up resolution seen from the app, the status
// texts of each store operation, and the order in which a frame's events act.
#include <sys/stat.h>
#include <unistd.h>

#include "app_support.h"
#include "store/version_ops.h"

namespace {

// Every successful Save message starts with this; the version name after it carries a time that
// varies, so tests match only the prefix.
const char* SAVED_PREFIX = "\u2713  Saved as v";

TEST_F(AppTest, StartsWithTargetBesideTheExecutable) {
    start_with_target();
    EXPECT_EQ(app->main_pyw, target());
    EXPECT_EQ(app->script_dir, tmp.path());
    // The versions folder sits directly in the base directory, which here is the executable's own
    // folder.
    EXPECT_EQ(app->versions_dir, tmp / "versions");
    EXPECT_EQ(app->path_input_text, app->main_pyw);
    EXPECT_TRUE(path_exists(tmp / "versions"));
    EXPECT_TRUE(app->status_msg.empty());
    EXPECT_TRUE(app->running);
}

// With the target only in the parent, the parent becomes the base directory, yet the bin/versions
// check shows a versions folder is still created beside the executable.
TEST_F(AppTest, FindsTargetOneLevelUpAndListsItsVersions) {
    make_dirs(tmp / "bin");
    write_file(target(), "x");
    make_dirs(tmp / "versions/v004_2025-01-01_10-00");
    app = std::make_unique<VersionChangerApp>(tmp / "bin");
    EXPECT_EQ(app->main_pyw, tmp / "zephlorin.pyw");
    EXPECT_EQ(app->script_dir, tmp.path());
    EXPECT_TRUE(path_exists(tmp / "bin/versions"));
    ASSERT_EQ(app->versions.size(), 1u);
    // The listed entry comes from the parent's versions folder, its number 4 read from the "v004"
    // prefix.
    EXPECT_EQ(app->versions[0].num, 4);
}

// With no target on disk, Save writes nothing and opens the path overlay, prefilled with the path
// it expected.
TEST_F(AppTest, MissingTargetSaveReportsAndOpensOverlay) {
    start();
    app->_save_version();
    EXPECT_EQ(app->status_msg, "\u2717  zephlorin.pyw not found \u2014 use Browse to locate it.");
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_TRUE(app->path_input_active);
    EXPECT_EQ(app->path_input_text, target());
    EXPECT_TRUE(app->versions.empty());
}

// A plain file named versions makes the folder unusable: start-up reports in red, a frame still
// runs, and a later Save fails without touching that file.
TEST_F(AppTest, UnusableVersionsFolderKeepsToolRunningWithRedMessage) {
    write_file(target(), "x");
    write_file(tmp / "versions", "a file where the folder should be");
    start();
    EXPECT_EQ(app->status_msg.rfind("\u2717  ", 0), 0u) << app->status_msg;
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_TRUE(app->versions.empty());
    step();

    app->_save_version();
    EXPECT_EQ(app->status_msg.rfind("\u2717  Save failed: ", 0), 0u) << app->status_msg;
    EXPECT_EQ(read_file(tmp / "versions"), "a file where the folder should be");
}

// Numbering follows the highest listed number, not the count: v001 and v005 give 6. The newest is
// listed first, hence index 0.
TEST_F(AppTest, SaveNumbersFromHighestListedAndClearsSelection) {
    start_with_target("abc");
    make_dirs(tmp / "versions/v001_2025-01-01_10-00");
    make_dirs(tmp / "versions/v005_2025-01-01_10-00");
    app->_refresh_versions();
    app->selected_idx = 1;
    app->scroll_offset = 10;
    app->_save_version();
    ASSERT_EQ(app->versions.size(), 3u);
    const VersionEntry& newest = app->versions[0];
    EXPECT_EQ(newest.num, 6);
    EXPECT_EQ(app->status_msg, "\u2713  Saved as " + newest.name);
    EXPECT_EQ(app->status_color, COL_GREEN);
    EXPECT_DOUBLE_EQ(app->status_timer, 3.5);
    EXPECT_EQ(read_file(newest.pyw_path), "abc");
    EXPECT_FALSE(app->selected_idx.has_value());
    EXPECT_EQ(app->scroll_offset, 0);
}

// 999 is MAX_VERSION_NUM, so the next number would need four digits and Save is refused with
// nothing added.
TEST_F(AppTest, SaveRefusesPastVersion999) {
    start_with_target();
    make_dirs(tmp / "versions/v999_2025-01-01_10-00");
    app->_refresh_versions();
    app->_save_version();
    EXPECT_EQ(app->status_msg.rfind("\u2717  ", 0), 0u);
    EXPECT_NE(app->status_msg.find("no version number"), std::string::npos) << app->status_msg;
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_EQ(app->versions.size(), 1u);
}

// Load neither rescans nor clears the selection, so index 0 still names the version just saved.
TEST_F(AppTest, LoadRestoresBytesWithoutRescan) {
    start_with_target("old");
    app->_save_version();
    write_file(target(), "changed");
    app->selected_idx = 0;
    app->_load_version(0);
    EXPECT_EQ(read_file(target()), "old");
    EXPECT_EQ(app->status_msg, "\u2713  Loaded " + app->versions[0].name +
                                   "  \u2192  zephlorin.pyw");
    EXPECT_EQ(app->selected_idx, 0);
}

TEST_F(AppTest, LoadOfVanishedVersionLeavesTargetAlone) {
    start_with_target("keep");
    app->_save_version();
    // The folder stays but its file is gone, so the version is still listed when Load is tried.
    ASSERT_EQ(unlink(app->versions[0].pyw_path.c_str()), 0);
    app->_load_version(0);
    EXPECT_EQ(app->status_msg, "\u2717  Version file not found.");
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_EQ(read_file(target()), "keep");
}

// save_versions(2) leaves the newer one at index 0, so Delete of index 0 removes it.
TEST_F(AppTest, DeleteReportsSuccessAndFailureAndRescans) {
    start_with_target();
    save_versions(2);
    const std::string newest = app->versions[0].name;
    app->_delete_version(0);
    EXPECT_EQ(app->status_msg, "\u2713  Deleted " + newest);
    ASSERT_EQ(app->versions.size(), 1u);

    // A version folder that another program removed in the meantime.
    remove_version_folder(app->versions[0].path);
    // The removal happens behind the app's back, so the Delete fails with the system's text, and
    // the rescan that follows still empties the list.
    app->_delete_version(0);
    EXPECT_EQ(app->status_msg, "\u2717  Delete failed: No such file or directory");
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_TRUE(app->versions.empty());
}

// ---- the dispatch order within one frame

// The frame takes its events as plain records before any handler runs: a key
// with the text it typed, text alone, the wheel in the user's direction, and
// a paste with the clipboard's text as it was then, whatever it holds by the
// time the paste is handled.
TEST_F(AppTest, DrainTakesTheQueueAsPlainRecords) {
    start_with_target();
    SDL_SetClipboardText("/pasted");
    push_key(SDLK_a, KMOD_NONE, "a");
    // The right Ctrl+V record should carry the clipboard as it was when the queue was drained.
    push_key(SDLK_v, KMOD_RCTRL);
    SDL_Event ignored{};
    ignored.type = SDL_MOUSEMOTION;
    // Mouse motion yields no record: seven events pushed, six records taken.
    SDL_PushEvent(&ignored);
    push_text("\u00e9");  // after another event: not the paste's text
    SDL_Event flipped{};
    flipped.type = SDL_MOUSEWHEEL;
    flipped.wheel.y = 2;
    // A flipped wheel is turned to the user's direction: y = 2 becomes -2 steps.
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_PushEvent(&flipped);
    push_press(30, 40, SDL_BUTTON_RIGHT);
    push_quit();
    const std::vector<Input> inputs = app->_drain_events();

    ASSERT_EQ(inputs.size(), 6u);
    EXPECT_EQ(inputs[0].kind, Input::Key);
    EXPECT_EQ(inputs[0].key.key, SDLK_a);
    EXPECT_EQ(inputs[0].key.text, "a");
    EXPECT_EQ(inputs[0].key.clipboard, "");
    EXPECT_EQ(inputs[1].kind, Input::Key);
    EXPECT_EQ(inputs[1].key.mod, KMOD_RCTRL);
    EXPECT_EQ(inputs[1].key.clipboard, "/pasted");
    EXPECT_EQ(inputs[2].kind, Input::Text);
    EXPECT_EQ(inputs[2].key.text, "\u00e9");
    EXPECT_EQ(inputs[3].kind, Input::Wheel);
    EXPECT_EQ(inputs[3].wheel_steps, -2);
    EXPECT_EQ(inputs[4].kind, Input::MouseDown);
    EXPECT_EQ(inputs[4].press.button, SDL_BUTTON_RIGHT);
    EXPECT_EQ(inputs[4].press.x, 30);
    EXPECT_EQ(inputs[4].press.y, 40);
    EXPECT_EQ(inputs[5].kind, Input::Quit);

    app->path_input_active = true;
    app->path_input_text.clear();
    // Changing the clipboard after the drain has no effect: the paste inserts "/pasted", giving
    // "a" + "/pasted" + "é".
    SDL_SetClipboardText("/changed since");
    for (const Input& input : inputs) app->_dispatch(input);
    EXPECT_EQ(app->path_input_text, "a/pasted\u00e9");
    EXPECT_FALSE(app->running);
}

// Quit comes first in the queue, but the press on Save after it is still dispatched in the same
// frame.
TEST_F(AppTest, CloseThenSaveInOneFrameStillSaves) {
    start_with_target();
    push_quit();
    push_press(500, 20);
    step();
    EXPECT_FALSE(app->running);
    ASSERT_EQ(app->versions.size(), 1u);
    EXPECT_EQ(app->status_msg.rfind(SAVED_PREFIX, 0), 0u);
}

TEST_F(AppTest, EscapeWithDeleteArmedEndsAndDeletesNothing) {
    start_with_target();
    save_versions(1);
    step();
    // The first press arms the delete; Escape then ends the tool, and the armed index is left set
    // with nothing removed.
    push_press(270, LIST_Y + 30);  // Delete button of the first card
    push_key(SDLK_ESCAPE);
    step();
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->confirm_delete_idx, 0);
    EXPECT_EQ(app->versions.size(), 1u);
    EXPECT_TRUE(path_exists(app->versions[0].path));
}

TEST_F(AppTest, KeysRouteByOverlayAndArmedDelete) {
    start_with_target();
    save_versions(2);
    step();

    // Any other key (a modifier's own press included) cancels the armed delete.
    push_press(270, LIST_Y + 30);
    // Shift's own key press counts as another key, so it disarms before the Shift+D that follows.
    push_key(SDLK_LSHIFT);
    push_key(SDLK_d, KMOD_SHIFT, "D");
    step();
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
    EXPECT_EQ(app->versions.size(), 2u);

    // D with Shift still confirms.
    push_press(270, LIST_Y + 30);
    push_key(SDLK_d, KMOD_SHIFT, "D");
    step();
    EXPECT_EQ(app->versions.size(), 1u);

    // While the overlay is open, Escape only closes it and D only types.
    app->path_input_active = true;
    app->path_input_text.clear();
    push_press(270, LIST_Y + 30);
    push_key(SDLK_d, KMOD_NONE, "d");
    step();
    EXPECT_EQ(app->path_input_text, "d");
    EXPECT_EQ(app->versions.size(), 1u);
    push_key(SDLK_ESCAPE);
    step();
    EXPECT_FALSE(app->path_input_active);
    EXPECT_TRUE(app->running);
    EXPECT_EQ(app->confirm_delete_idx, 0);  // still armed once the overlay is closed
}

TEST_F(AppTest, CountdownsStopAtExactlyZero) {
    start_with_target();
    save_versions(1);
    step();
    push_press(270, LIST_Y + 30);
    // step(0.0) lets the arming frame take no time, so the seven 0.75 s frames give 5.25 s, past
    // both the 3.5 s status time and the 5 s confirmation.
    step(0.0);
    ASSERT_EQ(app->confirm_delete_idx, 0);
    for (int i = 0; i < 7; ++i) step(0.75);
    // The timers clamp at exactly 0.0 rather than going negative.
    EXPECT_EQ(app->status_timer, 0.0);
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
    EXPECT_EQ(app->confirm_timer, 0.0);
    // Once the confirmation has run out, d deletes nothing.
    push_key(SDLK_d, KMOD_NONE, "d");
    step();
    EXPECT_EQ(app->versions.size(), 1u);
}

TEST_F(AppTest, RightPressOnSaveDoesNothingButPrimarySaves) {
    start_with_target();
    // Right and middle presses on Save do nothing; the primary press at (480, 10), also inside the
    // button, saves.
    push_press(500, 20, SDL_BUTTON_RIGHT);
    push_press(500, 20, SDL_BUTTON_MIDDLE);
    step();
    EXPECT_TRUE(app->versions.empty());
    push_press(480, 10);
    step();
    EXPECT_EQ(app->versions.size(), 1u);
}

}  // namespace
