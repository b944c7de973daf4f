// The window's icon: the 64 px picture that the build renders from
// data/org.zephlorin.VersionChanger.svg, compiled into the program as PNG
// bytes (cmake/embed_bytes.cmake), so the window shows the installed icon.
#pragma once

#include <cstddef>

extern const unsigned char WINDOW_ICON_PNG[];
extern const std::size_t WINDOW_ICON_PNG_SIZE;
