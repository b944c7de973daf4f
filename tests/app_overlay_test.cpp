// The path overlay: what it shows, how typed, pasted and trimmed text
// becomes the new target, and that the window beneath still acts.
#include "app_support.h"
#include "screen/texts.h"

namespace {

class OverlayTest : public AppTest {
protected:
    void open_overlay(const std::string& text = "") {
        app->path_input_active = true;
        app->path_input_text = text;
    }
};

TEST(OverlayTexts, ShownTextCutsAt68CodePoints) {
    std::string t67, t68;
    for (int i = 0; i < 67; ++i) t67 += "\u00e4";
    t68 = t67 + "z";
    EXPECT_EQ(shown_path_text(t67), t67);
    // Each "ä" is two bytes, so substr(4) drops the first two of the 67. That leaves 65 of them
    // plus "z", the last 66 code points, after the ellipsis. The 67-character text still shows
    // whole.
    EXPECT_EQ(shown_path_text(t68), "\u2026" + t67.substr(4) + "z");  // the last 66
}

TEST(OverlayTexts, TrimmingOrder) {
    struct Case {
        const char* typed;
        const char* trimmed;
    };
    // The rows pin the order of trimming. Surrounding whitespace goes first, including tabs, line
    // ends and Unicode spaces. Then one pair of double quotes goes, then one pair of single
    // quotes, and nothing after that. So spaces inside the quotes stay, and so do double quotes
    // inside single ones.
    const Case cases[] = {
        {"  /a/b.pyw  ", "/a/b.pyw"},
        {" \"/a/b.pyw\" ", "/a/b.pyw"},
        {"\"'/a/b.pyw'\"", "/a/b.pyw"},     // single quotes inside double quotes go
        {"'\"/a/b.pyw\"'", "\"/a/b.pyw\""},  // double quotes inside single quotes stay
        {"\" /a/b.pyw \"", " /a/b.pyw "},    // spaces inside the quotes stay
        {"/a/b.pyw\n", "/a/b.pyw"},
        {"\t\u3000\u00a0/a/b.pyw\r\n\u2029", "/a/b.pyw"},
        {"", ""},
        {"\"\"", ""},
    };
    // Streaming the typed text names the failing row in the report.
    for (const Case& c : cases) EXPECT_EQ(trim_typed_path(c.typed), c.trimmed) << c.typed;
}

TEST(OverlayTexts, PasteDropsInvalidBytesAndEndNuls) {
    using namespace std::string_literals;
    EXPECT_EQ(clean_pasted_text(""), "");
    // The invalid byte and the cut-short sequence are dropped whole, with nothing put in their
    // place.
    EXPECT_EQ(clean_pasted_text("/a\xff/b\xe2\x82.pyw"), "/a/b.pyw");
    // The s suffix keeps the embedded NULs, which a plain literal would end at. Only the NULs at
    // the two ends go; the one inside stays.
    EXPECT_EQ(clean_pasted_text("\0\0/a\0b\0"s), "/a\0b"s);
    EXPECT_EQ(clean_pasted_text("\xed\xa0\x80x"), "x");  // an encoded surrogate
}

TEST_F(OverlayTest, ReturnAdoptsTrimmedPathOrComplains) {
    start_with_target();
    make_dirs(tmp / "other");
    const std::string other = tmp / "other/notes.txt";
    write_file(other, "n");

    // A folder is not a file, so Return complains and the overlay stays open.
    open_overlay("  \"" + tmp / "other" + "\"  ");
    push_key(SDLK_RETURN);
    step();
    EXPECT_EQ(app->status_msg, "\u2717 File not found \u2014 check the path.");
    EXPECT_EQ(app->status_color, COL_RED);
    EXPECT_TRUE(app->path_input_active);

    open_overlay("  \"" + other + "\"  ");
    // Keypad Enter does not submit: the overlay is still open afterwards.
    push_key(SDLK_KP_ENTER);
    step();
    EXPECT_TRUE(app->path_input_active);
    push_key(SDLK_RETURN);
    step();
    EXPECT_FALSE(app->path_input_active);
    EXPECT_EQ(app->status_msg, "\u2713 Using: " + other);
    EXPECT_EQ(app->status_color, COL_GREEN);
    EXPECT_EQ(app->main_pyw, other);
    EXPECT_EQ(app->script_dir, tmp / "other");
    // Adopting a file also makes a versions folder beside it.
    EXPECT_TRUE(path_exists(tmp / "other/versions"));
    // The input keeps the text as typed, with its quotes and spaces; only the adopted path is
    // trimmed.
    EXPECT_EQ(app->path_input_text, "  \"" + other + "\"  ");
}

TEST_F(OverlayTest, ReturnWithEmptyTextComplains) {
    start_with_target();
    open_overlay("");
    push_key(SDLK_RETURN);
    step();
    // Empty text gets the same message as a path to no file.
    EXPECT_EQ(app->status_msg, "\u2717 File not found \u2014 check the path.");
}

TEST_F(OverlayTest, TypingAndBackspace) {
    start_with_target();
    open_overlay("");
    // Backspace on empty text changes nothing.
    push_key(SDLK_BACKSPACE);
    push_key(SDLK_a, KMOD_NONE, "a");
    push_text("\u00e9");                         // text without a key, from an input method
    push_key(SDLK_v, KMOD_NONE, "v");
    push_key(SDLK_TAB);                           // no text
    push_key(SDLK_SPACE, KMOD_NONE, "\u00a0");   // a no-break space is not printable
    push_key(SDLK_SPACE, KMOD_NONE, " ");
    push_key(SDLK_LSHIFT);
    step();
    // Only text events add characters. The key-down events for Tab and Shift carry no text, and
    // the no-break space is rejected.
    EXPECT_EQ(app->path_input_text, "a\u00e9v ");
    // Each backspace removes one code point: the space, then "v", then the two-byte "é", leaving
    // "a".
    push_key(SDLK_BACKSPACE);
    push_key(SDLK_BACKSPACE);
    push_key(SDLK_BACKSPACE);
    step();
    EXPECT_EQ(app->path_input_text, "a");
}

TEST_F(OverlayTest, HeldKeyTypesOnce) {
    start_with_target();
    open_overlay("");
    push_key(SDLK_a, KMOD_NONE, "a");
    SDL_Event repeat{};
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    repeat.key.keysym.sym = SDLK_a;
    SDL_PushEvent(&repeat);
    // The text that follows a repeated key-down must not add a second "a".
    push_text("a");
    step();
    EXPECT_EQ(app->path_input_text, "a");
}

TEST_F(OverlayTest, CtrlVPastesAndNeverTypesV) {
    start_with_target();
    open_overlay("x");
    SDL_SetClipboardText("");
    // The "v" text that arrives with Ctrl+V must not be typed, and an empty clipboard adds
    // nothing.
    push_key(SDLK_v, KMOD_LCTRL, "v");
    step();
    EXPECT_EQ(app->path_input_text, "x");
    SDL_SetClipboardText("/p\xff/q\n");
    push_key(SDLK_v, KMOD_RCTRL);
    step();
    // The paste is appended to the existing text. The invalid byte is gone, but the newline stays,
    // because trimming waits for Return.
    EXPECT_EQ(app->path_input_text, "x/p/q\n");
    EXPECT_TRUE(app->status_msg.empty());
}

TEST_F(OverlayTest, WindowBeneathStillActs) {
    start_with_target();
    open_overlay("typed");
    push_press(500, 20);  // Save
    step();
    // The overlay does not swallow clicks on the top bar: Save still saves, and the overlay stays
    // open.
    EXPECT_EQ(app->versions.size(), 1u);
    EXPECT_TRUE(app->path_input_active);

    // Without a dialog program, Browse replaces the text with the target's path.
    ScopedGlobal no_dialog(TK_AVAILABLE, false);
    push_press(700, 20);
    step();
    EXPECT_TRUE(app->path_input_active);
    EXPECT_EQ(app->path_input_text, target());
}

TEST_F(OverlayTest, SaveWithMissingTargetKeepsTheText) {
    start();
    app->path_input_text = "kept";
    // With no target file, saving opens the overlay and leaves what was already typed there.
    app->_save_version();
    EXPECT_TRUE(app->path_input_active);
    EXPECT_EQ(app->path_input_text, "kept");
}

TEST_F(OverlayTest, AdoptingClearsArmedDelete) {
    start_with_target();
    save_versions(1);
    step();
    open_overlay(target());
    // Pressing the first card arms its deletion.
    push_press(270, LIST_Y + 30);
    step();
    ASSERT_EQ(app->confirm_delete_idx, 0);
    // Return adopts the same target again, which disarms the delete without deleting anything.
    push_key(SDLK_RETURN);
    step();
    EXPECT_FALSE(app->confirm_delete_idx.has_value());
    EXPECT_EQ(app->versions.size(), 1u);
}

TEST_F(OverlayTest, DrawsDimmingAndPromptOverEverything) {
    start_with_target();
    // The explicit length keeps the NUL inside the text. Drawing it and a control byte must still
    // give the expected pixels.
    open_overlay(std::string("nul\0ctrl\x01", 9));
    step();
    EXPECT_EQ(pixel(5, 5), (Color{5, 5, 8}));  // (18,18,28) with black at 180/255
    EXPECT_EQ(pixel(110, 300), (Color{35, 35, 50}));
    // The prompt box starts at x 100 (the rectangle used below). One pixel in it is
    // accent-coloured, and further in it is the box's fill.
    EXPECT_EQ(pixel(101, 300), COL_ACCENT);
}

// Everywhere outside the prompt box's rounded shape, the frame with the
// overlay is the frame without it, dimmed: the dimming that skips what the
// prompt box covers must leave no pixel of the rest undimmed.
TEST_F(OverlayTest, DimmingReachesEveryPixelOutsideThePrompt) {
    start_with_target();
    // Twelve saves put enough cards in the list that the list is not empty behind the overlay.
    for (int i = 0; i < 12; ++i) save_versions(1);
    app->selected_idx = 1;
    app->_set_status("\u2713  Saved", COL_GREEN);
    move_mouse(600, 590);
    // Each frame resets the overlay text and draws with no time passing, so the frames differ only
    // in the overlay flag. The screen is copied because the next step draws over it.
    auto frame = [&](bool overlay) {
        open_overlay("/some/path.pyw");
        app->path_input_active = overlay;
        app->step(0.0);
        SDL_Surface* copy = SDL_ConvertSurface(app->screen, app->screen->format, 0);
        return std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>(copy, SDL_FreeSurface);
    };
    auto without = frame(false);
    // The dimming is applied by hand to the frame without the overlay: black at 180 over the whole
    // window.
    blend_rect(without.get(), Color{0, 0, 0}, 180, Rect{0, 0, WIN_W, WIN_H});
    auto with = frame(true);
    // The prompt box's shape, drawn by the same rasterizer on a blank surface.
    auto shape = frame(false);
    fill_rect(shape.get(), Color{0, 0, 0}, Rect{0, 0, WIN_W, WIN_H});
    draw_rect_rounded(shape.get(), Color{255, 255, 255}, Rect{100, 220, 600, 160}, 12);
    // Every mismatch is counted, but only the first three are reported.
    int wrong = 0;
    for (int y = 0; y < WIN_H; ++y)
        for (int x = 0; x < WIN_W; ++x)
            if (pixel_at(shape.get(), x, y) != Color{255, 255, 255} &&
                pixel_at(with.get(), x, y) != pixel_at(without.get(), x, y) && wrong++ < 3)
                ADD_FAILURE() << "not dimmed at (" << x << ", " << y << ")";
    EXPECT_EQ(wrong, 0);
}

}  // namespace
