// Blending one colour over what a surface holds: at one opacity over a
// rectangle (the translucent fills of the drawing helpers) or at a coverage
// of its own for each pixel (the glyphs of the text drawer). Both share one
// arithmetic: each colour channel becomes dst·(255−a)/255 + c·a/255, each
// term rounded down, which is what SDL's software renderer gives for a
// blended fill, so (230,60,80) at 200 over (25,25,35) gives (185,52,69).
// Bits outside the colour channels (alpha, padding) keep their value.
#pragma once

#include <cstdint>

#include "screen/draw.h"

// Blends color at opacity alpha (1..254) over `rect`, inside the clip.
void blend_color(SDL_Surface* surface, Color color, int alpha, Rect rect);

// Blends one colour at a coverage of its own for each pixel, patch after
// patch (the glyphs of a text): the surface is looked at and locked once for
// all of them. A pixel under coverage 0 keeps its value, one under 255 takes
// the colour.
class CoverageBlend {
public:
    CoverageBlend(SDL_Surface* surface, Color color);
    ~CoverageBlend();
    CoverageBlend(const CoverageBlend&) = delete;
    CoverageBlend& operator=(const CoverageBlend&) = delete;

    // Blends at the coverages of `where`'s pixels, inside the clip: the
    // coverage of pixel (x, y) is coverage[(y − where.y)·stride + x − where.x].
    void operator()(const std::uint8_t* coverage, int stride, Rect where) const;

private:
    SDL_Surface* surface_;
    Color color_;
    std::uint32_t colour_ = 0, other_ = 0;  // the colour and the other bits as pixels
    bool direct_ = false;                   // the pixels are written in place
    bool locked_ = false;
};
