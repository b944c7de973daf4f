// Decoding a PNG picture held in memory, through libpng; the program uses it
// for the window icon that the build compiles in.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// 8-bit red, green, blue and alpha for each pixel, rows top to bottom.
struct RgbaImage {
    int w = 0;
    int h = 0;
    std::vector<unsigned char> pixels;
};

// nullopt when the bytes are not a PNG that libpng can read.
std::optional<RgbaImage> decode_png_rgba(const unsigned char* data, std::size_t size);
