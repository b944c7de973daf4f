// Window geometry, frame rate and palette shared by every screen region.
#pragma once

#include <cstddef>
#include <string_view>

#include "screen/draw.h"

inline constexpr int WIN_W = 800;
inline constexpr int WIN_H = 600;
inline constexpr int FPS = 60;
inline constexpr const char* WINDOW_TITLE = "Zephlorin Version Changer";
// The top bar's fixed texts.
inline constexpr std::string_view TITLE_TEXT = "\u2699  Zephlorin Version Changer";
inline constexpr std::string_view SAVE_LABEL = "\U0001F4BE  Save Current Version";
inline constexpr std::string_view BROWSE_LABEL = "\U0001F4C2  Browse\u2026";

inline constexpr int LEFT_W = 340;
inline constexpr int RIGHT_X = LEFT_W + 1;
inline constexpr int RIGHT_W = WIN_W - RIGHT_X;
inline constexpr int TOPBAR_H = 52;
inline constexpr int LIST_Y = TOPBAR_H + 8;

// The preview: its lines, the characters shown of each, and the most bytes
// of the file read for it in one frame, so that a frame stays cheap whatever
// the file; a longer scan goes on over the following frames. 64 KiB take
// about 10 µs from the page cache, and hold most source files whole; a
// gigabyte-long line takes about four and a half minutes to scan to its end,
// while its first characters show at once.
inline constexpr int PREVIEW_LINES = 20;
inline constexpr std::size_t PREVIEW_MAX_CHARS = 70;
inline constexpr std::size_t PREVIEW_BYTES_PER_FRAME = 64 * 1024;

inline constexpr Color COL_BG{25, 25, 35};
inline constexpr Color COL_CARD{40, 40, 55};
inline constexpr Color COL_CARD_SEL{55, 55, 75};
inline constexpr Color COL_ACCENT{60, 120, 255};
inline constexpr Color COL_GREEN{50, 200, 100};
inline constexpr Color COL_RED{230, 60, 80};
inline constexpr Color COL_TEXT{240, 240, 250};
inline constexpr Color COL_SUBTEXT{160, 160, 180};
inline constexpr Color COL_TOPBAR{18, 18, 28};
inline constexpr Color COL_DIVIDER{55, 55, 70};
