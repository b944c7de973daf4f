// The drawing vocabulary over one SDL surface. Opaque shapes are filled row
// by row with ordinary stores inside the surface's clip rectangle:
// SDL_FillRect writes 32-bit surfaces with non-temporal stores, which bypass
// the cache, so the text and blends drawn over a fill would read it back from
// memory. In a real window the display server reads the surface after every
// frame, so each row's cache lines are asked for, for writing, a row ahead of
// the stores. Translucent fills blend through screen/blend.h. Rounded shapes
// are filled span by span, one span per row of a corner and one block for
// the straight part between the corners; the background and the overlay's
// dimming leave out the rectangles that an opaque shape drawn later covers
// whole.
#include "screen/draw.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "screen/blend.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

int lerp_channel(int start, int end, double t) {
    return static_cast<int>(start + (end - start) * t);
}

Uint32 map_color(SDL_Surface* surface, Color c) {
    return SDL_MapRGB(surface->format, static_cast<Uint8>(c.r), static_cast<Uint8>(c.g),
                      static_cast<Uint8>(c.b));
}

// Columns cut off a corner row: row 0 is the outermost row of a quarter
// circle of radius r. A pixel belongs to the shape when its centre lies in
// the circle, so the cut is the distance from the rectangle's side to the
// first such centre.
int corner_inset(int r, int row) {
    const double dy = r - row - 0.5;
    const double half_span = std::sqrt(static_cast<double>(r) * r - dy * dy);
    return std::max(0, static_cast<int>(std::ceil(r - half_span - 0.5)));
}

// The largest radius whose corners fit: half of the shorter side.
int fitting_radius(Rect rect, int radius) {
    return std::clamp(radius, 0, std::min(rect.w, rect.h) / 2);
}

// Columns cut off row dy (0 = top) of the rounded shape on each side.
int row_inset(Rect rect, int r, int dy) {
    if (dy < r) return corner_inset(r, dy);
    if (dy >= rect.h - r) return corner_inset(r, rect.h - 1 - dy);
    return 0;
}

// n pixels of one value; four at a time with SSE2.
void fill_row(Uint32* row, int n, Uint32 pixel) {
    int i = 0;
#ifdef __SSE2__
    const __m128i four = _mm_set1_epi32(static_cast<int>(pixel));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), four);
#endif
    for (; i < n; ++i) row[i] = pixel;
}

// Asks for the cache line at p ahead of a store to it. PREFETCHW takes the
// line for writing at once; a plain prefetch would fetch it shared and the
// store would still have to wait for ownership.
inline void prefetch_for_write(const char* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*p));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}

// SDL_FillRect's result, kept in the cache for 32-bit surfaces.
void fill_area(SDL_Surface* surface, SDL_Rect wanted, Uint32 pixel) {
    if (surface->format->BytesPerPixel != 4 || SDL_MUSTLOCK(surface)) {
        SDL_FillRect(surface, &wanted, pixel);
        return;
    }
    SDL_Rect area;
    if (!SDL_IntersectRect(&wanted, &surface->clip_rect, &area)) return;
    auto* base = static_cast<Uint8*>(surface->pixels);
    const int row_bytes = area.w * 4;
    const int ahead = std::clamp(2048 / row_bytes, 1, 8);
    for (int y = area.y; y < area.y + area.h; ++y) {
        auto* row = reinterpret_cast<Uint32*>(base + y * surface->pitch) + area.x;
        if (y + ahead < area.y + area.h) {
            const char* next = reinterpret_cast<const char*>(row) + ahead * surface->pitch;
            for (int b = 0; b < row_bytes; b += 64) prefetch_for_write(next + b);
        }
        fill_row(row, area.w, pixel);
    }
}

void fill_span(SDL_Surface* surface, Uint32 pixel, int x0, int x1, int y) {
    if (x1 <= x0) return;
    fill_area(surface, SDL_Rect{x0, y, x1 - x0, 1}, pixel);
}

// Calls fn with rectangles that together cover `area` except where the
// rectangles in `skip` lie: band by band between the rows where a skipped
// rectangle starts or ends, the columns that no skipped rectangle spans.
template <class Fn>
void for_each_rect_outside(Rect area, std::span<const Rect> skip, Fn fn) {
    std::vector<Rect> inside;
    std::vector<int> rows{area.y, area.bottom()};
    for (Rect r : skip) {
        r = intersection(r, area);
        if (r.w <= 0 || r.h <= 0) continue;
        inside.push_back(r);
        rows.push_back(r.y);
        rows.push_back(r.bottom());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::sort(inside.begin(), inside.end(), [](Rect a, Rect b) { return a.x < b.x; });
    for (std::size_t band = 0; band + 1 < rows.size(); ++band) {
        const int y0 = rows[band], h = rows[band + 1] - y0;
        int x = area.x;
        for (Rect r : inside) {
            if (r.y > y0 || r.bottom() < y0 + h) continue;  // not across this band
            if (r.x > x) fn(Rect{x, y0, r.x - x, h});
            x = std::max(x, r.right());
        }
        if (area.right() > x) fn(Rect{x, y0, area.right() - x, h});
    }
}

}  // namespace

Color lerp_color(Color start, Color end, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {lerp_channel(start.r, end.r, t), lerp_channel(start.g, end.g, t),
            lerp_channel(start.b, end.b, t)};
}

Color lerp_color(ColorA start, ColorA end, double t) {
    return lerp_color(Color{start.r, start.g, start.b}, Color{end.r, end.g, end.b}, t);
}

void fill_rect(SDL_Surface* surface, Color color, Rect rect) {
    if (rect.w <= 0 || rect.h <= 0) return;
    fill_area(surface, SDL_Rect{rect.x, rect.y, rect.w, rect.h}, map_color(surface, color));
}

void fill_rect_except(SDL_Surface* surface, Color color, Rect area, std::span<const Rect> skip) {
    const Uint32 pixel = map_color(surface, color);
    for_each_rect_outside(area, skip, [&](Rect r) {
        fill_area(surface, SDL_Rect{r.x, r.y, r.w, r.h}, pixel);
    });
}

void draw_line(SDL_Surface* surface, Color color, int x1, int y1, int x2, int y2) {
    if (x1 == x2 || y1 == y2) {
        const Rect covered{std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1,
                           std::abs(y2 - y1) + 1};
        fill_rect(surface, color, covered);
        return;
    }
    // A slanted line, pixel by pixel (the tool draws none, but the call stays correct).
    const int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    for (int i = 0; i <= steps; ++i) {
        const int x = x1 + static_cast<int>(std::lround(double(x2 - x1) * i / steps));
        const int y = y1 + static_cast<int>(std::lround(double(y2 - y1) * i / steps));
        fill_rect(surface, color, {x, y, 1, 1});
    }
}

void blend_rect_except(SDL_Surface* surface, Color color, int alpha, Rect area,
                       std::span<const Rect> skip) {
    for_each_rect_outside(area, skip, [&](Rect r) { blend_rect(surface, color, alpha, r); });
}

void blend_rect(SDL_Surface* surface, Color color, int alpha, Rect rect) {
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0) return;
    if (alpha == 255) return fill_rect(surface, color, rect);
    blend_color(surface, color, alpha, rect);
}

void set_clip(SDL_Surface* surface, Rect rect) {
    SDL_Rect r{rect.x, rect.y, rect.w, rect.h};
    SDL_SetClipRect(surface, &r);
}

void clear_clip(SDL_Surface* surface) { SDL_SetClipRect(surface, nullptr); }

void draw_rect_rounded(SDL_Surface* surface, Color color, Rect rect, int radius) {
    if (rect.w <= 0 || rect.h <= 0) return;
    const int r = fitting_radius(rect, radius);
    const Uint32 pixel = map_color(surface, color);
    // The straight part between the corners, then the corner rows.
    if (rect.h > 2 * r)
        fill_area(surface, SDL_Rect{rect.x, rect.y + r, rect.w, rect.h - 2 * r}, pixel);
    for (int i = 0; i < r; ++i) {
        const int inset = corner_inset(r, i);
        fill_span(surface, pixel, rect.x + inset, rect.right() - inset, rect.y + i);
        fill_span(surface, pixel, rect.x + inset, rect.right() - inset, rect.bottom() - 1 - i);
    }
}

// Every row's inset is below the radius, so the columns between the corner
// radii are filled in every row, and the rows between them in every column.
std::array<Rect, 2> rounded_rect_core(Rect rect, int radius) {
    const int r = rect.w > 0 && rect.h > 0 ? fitting_radius(rect, radius) : 0;
    return {Rect{rect.x, rect.y + r, rect.w, rect.h - 2 * r},
            Rect{rect.x + r, rect.y, rect.w - 2 * r, rect.h}};
}

// Per row: the outer shape's span minus the span of the shape inset by
// `width` on every side, whose radius shrinks by `width` so both share the
// corner centres and the band keeps its thickness around the corners.
void draw_rect_rounded_outline(SDL_Surface* surface, Color color, Rect rect, int radius,
                               int width) {
    if (rect.w <= 0 || rect.h <= 0 || width <= 0) return;
    const Rect inner{rect.x + width, rect.y + width, rect.w - 2 * width, rect.h - 2 * width};
    if (inner.w <= 0 || inner.h <= 0) return draw_rect_rounded(surface, color, rect, radius);
    const int r = fitting_radius(rect, radius);
    const int inner_r = fitting_radius(inner, r - width);
    const Uint32 pixel = map_color(surface, color);
    // The rows that neither shape's corners reach are two straight bands.
    const int straight_top = std::max(r, width + inner_r);
    const int straight_end = std::min(rect.h - r, width + inner.h - inner_r);
    if (straight_top < straight_end) {
        const int h = straight_end - straight_top;
        fill_area(surface, SDL_Rect{rect.x, rect.y + straight_top, width, h}, pixel);
        fill_area(surface, SDL_Rect{rect.right() - width, rect.y + straight_top, width, h}, pixel);
    }
    for (int dy = 0; dy < rect.h; ++dy) {
        if (dy == straight_top && straight_top < straight_end) dy = straight_end;
        if (dy >= rect.h) break;
        const int y = rect.y + dy;
        const int outer_x0 = rect.x + row_inset(rect, r, dy);
        const int outer_x1 = rect.right() - row_inset(rect, r, dy);
        if (y < inner.y || y >= inner.bottom()) {
            fill_span(surface, pixel, outer_x0, outer_x1, y);
            continue;
        }
        const int inner_inset = row_inset(inner, inner_r, y - inner.y);
        fill_span(surface, pixel, outer_x0, std::max(outer_x0, inner.x + inner_inset), y);
        fill_span(surface, pixel, std::min(outer_x1, inner.right() - inner_inset), outer_x1, y);
    }
}
