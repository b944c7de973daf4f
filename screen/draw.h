// The drawing vocabulary: colours, rectangles and the few operations every
// region draws with. All drawing goes to one SDL surface (the window's) and
// honours that surface's clip rectangle.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct SDL_Surface;

struct Color {
    int r = 0, g = 0, b = 0;
    bool operator==(const Color&) const = default;
};

// A colour with alpha; only its first three channels count where a Color is expected.
struct ColorA {
    int r = 0, g = 0, b = 0, a = 255;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return x <= px && px < x + w && y <= py && py < y + h; }
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool operator==(const Rect&) const = default;
};

// Floor division, towards minus infinity also for negative values.
constexpr int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Color lerp_color(Color start, Color end, double t);
Color lerp_color(ColorA start, ColorA end, double t);

template <class T>
constexpr T clamp(T v, T lo, T hi) {
    T upper_limited = v < hi ? v : hi;
    return lo > upper_limited ? lo : upper_limited;
}

// The part of a that also lies in b; w or h is 0 or less when none does.
inline Rect intersection(Rect a, Rect b) {
    const int x = a.x > b.x ? a.x : b.x, y = a.y > b.y ? a.y : b.y;
    return {x, y, (a.right() < b.right() ? a.right() : b.right()) - x,
            (a.bottom() < b.bottom() ? a.bottom() : b.bottom()) - y};
}

// Opaque fill of the whole rectangle.
void fill_rect(SDL_Surface* surface, Color color, Rect rect);
// Opaque fill of `area` except where the rectangles in `skip` lie: for the
// background under shapes that will cover it anyway.
void fill_rect_except(SDL_Surface* surface, Color color, Rect area, std::span<const Rect> skip);
// A one-pixel line; horizontal or vertical, both end points included.
void draw_line(SDL_Surface* surface, Color color, int x1, int y1, int x2, int y2);
// Blends color at opacity alpha (0..255) over what the rectangle holds.
void blend_rect(SDL_Surface* surface, Color color, int alpha, Rect rect);
// The same over `area` except where the rectangles in `skip` lie: for a layer
// under a shape that will cover it anyway.
void blend_rect_except(SDL_Surface* surface, Color color, int alpha, Rect area,
                       std::span<const Rect> skip);
// Restricts drawing to rect; clear_clip lifts the restriction.
void set_clip(SDL_Surface* surface, Rect rect);
void clear_clip(SDL_Surface* surface);

// Rounded fill with hard edges; a radius too large for the shape is reduced.
void draw_rect_rounded(SDL_Surface* surface, Color color, Rect rect, int radius = 8);
// Two rectangles that draw_rect_rounded with the same rectangle and radius
// fills whole: its shape without the corners.
std::array<Rect, 2> rounded_rect_core(Rect rect, int radius = 8);
// A band `width` pixels thick inside the outline of the same rounded shape.
void draw_rect_rounded_outline(SDL_Surface* surface, Color color, Rect rect, int radius = 8,
                               int width = 1);
