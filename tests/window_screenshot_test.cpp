// A few saved versions, one selected by a click on its card: the card takes
// the selected colour and outline. With WRITE_DOCS_SCREENSHOT=1 the same
// window is also saved as docs/screenshot.png for the README; ordinary runs
// leave the source tree alone.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "window_support.h"

namespace {

constexpr Rgb CARD{40, 40, 55};
constexpr Rgb CARD_SELECTED{55, 55, 75};
constexpr Rgb ACCENT{60, 120, 255};

// The docs folder of the source tree this test was compiled from.
std::string docs_screenshot_path() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "docs" / "screenshot.png")
        .string();
}

// Three stages of a small script, so the preview shows real lines.
std::string script_stage(int stage) {
    std::string s =
        "#!/usr/bin/env python3\n"
        "\"\"\"Zephlorin: counts the words of a text file.\"\"\"\n"
        "import sys\n"
        "\n"
        "GREETING = \"Zephlorin word counter\"\n";
    if (stage >= 2) s += "IGNORED = {\"a\", \"an\", \"the\"}\n";
    s += "\n"
         "\n"
         "def count_words(path):\n"
         "    counts = {}\n";
    if (stage >= 2) s += "    # Small words say little about a text.\n";
    s += "    with open(path, encoding=\"utf-8\") as f:\n"
         "        for word in f.read().lower().split():\n"
         "            counts[word] = counts.get(word, 0) + 1\n";
    if (stage >= 3)
        s += "    for word in IGNORED:\n"
             "        counts.pop(word, None)\n";
    s += "    return counts\n"
         "\n"
         "\n"
         "if __name__ == \"__main__\":\n"
         "    print(GREETING)\n"
         "    print(count_words(sys.argv[1]))\n";
    return s;
}

using ScreenshotWindowTest = RealWindowTest;

TEST_F(ScreenshotWindowTest, ClickOnACardSelectsItAndTheWindowCanBeSavedForTheDocs) {
    write_file(at("zephlorin.pyw"), script_stage(1));
    AppProcess& app = launch();
    for (int stage = 1; stage <= 3; ++stage) {
        write_file(at("zephlorin.pyw"), script_stage(stage));
        app.click(480 + 95, 10 + 16);
        ASSERT_TRUE(wait_until([&] { return version_folders(at("versions")).size() == std::size_t(stage); }, 5.0))
            << "Save number " << stage << " created no folder";
    }

    // Card 1 (the middle version) spans y 136..205; click clear of its buttons.
    app.click(60, 150);
    app.move_mouse(790, 300);
    auto selected = [&] {
        Screenshot shot = app.screenshot();
        return shot.at(20, 195) == CARD_SELECTED && shot.at(9, 170) == ACCENT && shot.at(20, 120) == CARD;
    };
    ASSERT_TRUE(wait_until(selected, 3.0)) << [&] {
        Screenshot shot = app.screenshot();
        std::ostringstream out;
        out << "selected card fill " << shot.at(20, 195) << ", its left edge " << shot.at(9, 170)
            << ", the card above " << shot.at(20, 120);
        return out.str();
    }();

    const char* write_docs = std::getenv("WRITE_DOCS_SCREENSHOT");
    if (write_docs && std::string(write_docs) == "1") {
        const std::string out = docs_screenshot_path();
        CommandResult r = run_command(
            {"import", "-silent", "-window", std::to_string(app.window()), "-strip", "PNG24:" + out});
        ASSERT_EQ(r.status, 0) << "import (imagemagick) could not write " << out;
        EXPECT_EQ(read_file(out).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
}

}  // namespace
