// The drawing vocabulary over one SDL surface. Opaque shapes are filled row
// by row with ordinary stores inside the surface's clip rectangle:
// SDL_FillRect writes 32-bit surfaces with non-temporal stores, which bypass
// the cache, so the text and blends drawn over a fill would read it back from
// memory. The translucent fill walks the clipped pixels itself because it is
// the costliest operation of a frame. Rounded shapes are filled span by span,
// one span per row of a corner and one block for the straight part between
// the corners.
#include "screen/draw.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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

// SDL_FillRect's result, kept in the cache for 32-bit surfaces.
void fill_area(SDL_Surface* surface, SDL_Rect wanted, Uint32 pixel) {
    if (surface->format->BytesPerPixel != 4 || SDL_MUSTLOCK(surface)) {
        SDL_FillRect(surface, &wanted, pixel);
        return;
    }
    SDL_Rect area;
    if (!SDL_IntersectRect(&wanted, &surface->clip_rect, &area)) return;
    auto* base = static_cast<Uint8*>(surface->pixels);
    for (int y = area.y; y < area.y + area.h; ++y)
        fill_row(reinterpret_cast<Uint32*>(base + y * surface->pitch) + area.x, area.w, pixel);
}

void fill_span(SDL_Surface* surface, Uint32 pixel, int x0, int x1, int y) {
    if (x1 <= x0) return;
    fill_area(surface, SDL_Rect{x0, y, x1 - x0, 1}, pixel);
}

// x/255 rounded down, exact for x up to 255·255 and free of a division.
constexpr Uint32 div255(Uint32 x) { return (x + 1 + (x >> 8)) >> 8; }

// One pixel: each byte outside `other_bits` scaled by keep/255, then `add`.
Uint32 blend_pixel(Uint32 p, Uint32 keep, Uint32 add, Uint32 other_bits) {
    Uint32 scaled = 0;
    for (int shift = 0; shift < 32; shift += 8)
        scaled |= div255(((p >> shift) & 0xFF) * keep) << shift;
    return (p & other_bits) | ((scaled & ~other_bits) + add);
}

// Blends one row of 32-bit pixels; four at a time in 16-bit lanes with SSE2.
void blend_row(Uint32* row, int n, Uint32 keep, Uint32 add, Uint32 other_bits) {
    int i = 0;
#ifdef __SSE2__
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i added = _mm_set1_epi32(static_cast<int>(add));
    const __m128i other = _mm_set1_epi32(static_cast<int>(other_bits));
    auto scale = [&](__m128i lanes) {
        const __m128i x = _mm_mullo_epi16(lanes, k);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(row + i);
        const __m128i p = _mm_loadu_si128(at);
        const __m128i scaled = _mm_packus_epi16(scale(_mm_unpacklo_epi8(p, zero)),
                                                scale(_mm_unpackhi_epi8(p, zero)));
        const __m128i colour = _mm_add_epi32(_mm_andnot_si128(other, scaled), added);
        _mm_storeu_si128(at, _mm_or_si128(colour, _mm_and_si128(p, other)));
    }
#endif
    for (; i < n; ++i) row[i] = blend_pixel(row[i], keep, add, other_bits);
}

// dst·(255−a)/255 + src·a/255 per channel, each term truncated: the same
// result as SDL's software renderer filling a blended rectangle, so
// (230,60,80) at 200 over (25,25,35) gives (185,52,69). The two terms of a
// channel add up to 255 at most, so adding the colour term carries into no
// other channel. Bits outside the colour channels (alpha) stay as they are.
void blend_pixels_32(SDL_Surface* surface, Color color, int alpha, SDL_Rect area) {
    const SDL_PixelFormat* f = surface->format;
    const Uint32 keep = 255 - alpha;
    const Uint32 add = (static_cast<Uint32>(color.r * alpha / 255) << f->Rshift) |
                       (static_cast<Uint32>(color.g * alpha / 255) << f->Gshift) |
                       (static_cast<Uint32>(color.b * alpha / 255) << f->Bshift);
    const Uint32 other_bits = ~(f->Rmask | f->Gmask | f->Bmask);
    auto* base = static_cast<Uint8*>(surface->pixels);
    for (int y = area.y; y < area.y + area.h; ++y)
        blend_row(reinterpret_cast<Uint32*>(base + y * surface->pitch) + area.x, area.w, keep, add,
                  other_bits);
}

// Any other pixel format: let SDL blend a one-colour layer.
void blend_through_blit(SDL_Surface* surface, Color color, int alpha, SDL_Rect area) {
    SDL_Surface* layer = SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!layer) return;
    SDL_FillRect(layer, nullptr,
                 SDL_MapRGBA(layer->format, static_cast<Uint8>(color.r),
                             static_cast<Uint8>(color.g), static_cast<Uint8>(color.b),
                             static_cast<Uint8>(alpha)));
    SDL_SetSurfaceBlendMode(layer, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(layer, nullptr, surface, &area);
    SDL_FreeSurface(layer);
}

// 32-bit pixels whose colour channels are whole bytes.
bool is_plain_32_bit(const SDL_PixelFormat* f) {
    return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0 &&
           f->Rshift % 8 == 0 && f->Gshift % 8 == 0 && f->Bshift % 8 == 0;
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

Rect intersection(Rect a, Rect b) {
    const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return {x, y, std::min(a.right(), b.right()) - x, std::min(a.bottom(), b.bottom()) - y};
}

void fill_rect(SDL_Surface* surface, Color color, Rect rect) {
    if (rect.w <= 0 || rect.h <= 0) return;
    fill_area(surface, SDL_Rect{rect.x, rect.y, rect.w, rect.h}, map_color(surface, color));
}

// Band by band between the rows where a skipped rectangle starts or ends:
// in each band, the columns that no skipped rectangle spans are filled.
void fill_rect_except(SDL_Surface* surface, Color color, Rect area, std::span<const Rect> skip) {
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
            fill_rect(surface, color, Rect{x, y0, r.x - x, h});
            x = std::max(x, r.right());
        }
        fill_rect(surface, color, Rect{x, y0, area.right() - x, h});
    }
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

void blend_rect(SDL_Surface* surface, Color color, int alpha, Rect rect) {
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0) return;
    if (alpha == 255) return fill_rect(surface, color, rect);
    SDL_Rect wanted{rect.x, rect.y, rect.w, rect.h};
    SDL_Rect area;
    if (!SDL_IntersectRect(&wanted, &surface->clip_rect, &area)) return;
    if (!is_plain_32_bit(surface->format)) return blend_through_blit(surface, color, alpha, area);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    blend_pixels_32(surface, color, alpha, area);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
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
    for (int dy = 0; dy < rect.h; ++dy) {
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
