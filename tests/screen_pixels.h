// An offscreen 800 × 600 surface in the window's pixel format (RGB888) for the
// drawing tests, filled with the background colour, with its pixels read back
// as colours. SDL_ttf is started for the fixture's tests so texts can be drawn.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <ostream>

#include "app/constants.h"
#include "screen/draw.h"

inline std::ostream& operator<<(std::ostream& os, const Color& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The colour of pixel (x, y) of any surface SDL can read.
inline Color pixel_at(SDL_Surface* s, int x, int y) {
    const auto* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
    Uint32 value = 0;
    SDL_memcpy(&value, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(value, s->format, &r, &g, &b);
    return {r, g, b};
}

// The alpha of pixel (x, y) of a rendered (ARGB8888) text.
inline int alpha_at(SDL_Surface* s, int x, int y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                      y * s->pitch);
    return static_cast<int>(row[x] >> 24);
}

// Whether two surfaces hold the same size and the same pixel values.
inline bool same_pixels(SDL_Surface* a, SDL_Surface* b) {
    if (a->w != b->w || a->h != b->h || a->format->format != b->format->format) return false;
    const int row_bytes = a->w * a->format->BytesPerPixel;
    for (int y = 0; y < a->h; ++y)
        if (SDL_memcmp(static_cast<Uint8*>(a->pixels) + y * a->pitch,
                       static_cast<Uint8*>(b->pixels) + y * b->pitch, row_bytes) != 0)
            return false;
    return true;
}

class ScreenTest : public ::testing::Test {
protected:
    static constexpr Color BG = COL_BG;

    SDL_Surface* screen = nullptr;

    static void SetUpTestSuite() { ASSERT_EQ(TTF_Init(), 0) << TTF_GetError(); }
    static void TearDownTestSuite() { TTF_Quit(); }

    void SetUp() override { screen = new_screen(); }
    void TearDown() override { SDL_FreeSurface(screen); }

    static SDL_Surface* new_screen() {
        SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, SDL_PIXELFORMAT_RGB888);
        if (!s) ADD_FAILURE() << "SDL_CreateRGBSurfaceWithFormat: " << SDL_GetError();
        else fill_rect(s, BG, {0, 0, WIN_W, WIN_H});
        return s;
    }

    Color at(int x, int y) const { return pixel_at(screen, x, y); }

    // Whether (x, y) holds something other than the background.
    bool drawn(int x, int y) const { return at(x, y) != BG; }
};
