// On 32-bit surfaces whose colour channels are whole bytes (the window's)
// the pixels are blended in place, with SSE2 and, where the processor has
// it, AVX2; any other format gets a layer of the colour, its alpha the
// opacity of each pixel, blitted by SDL. The one-opacity blend is the
// costliest operation of a frame (the overlay dims the whole window), so it
// scales a byte with one 16-bit multiply; the coverage blend, a few pixels
// of a glyph at a time, skips runs of pixels under no coverage.
#include "screen/blend.h"

#include <SDL.h>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VC_HAVE_AVX2 1
#endif

namespace {

bool is_plain_32_bit(const SDL_PixelFormat* f) {
    return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0 &&
           f->Rshift % 8 == 0 && f->Gshift % 8 == 0 && f->Bshift % 8 == 0;
}

Uint32* pixel_address(SDL_Surface* s, int x, int y) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch) + x;
}

Uint32 plain_pixel(const SDL_PixelFormat* f, Color c) {
    return (static_cast<Uint32>(c.r & 0xFF) << f->Rshift) |
           (static_cast<Uint32>(c.g & 0xFF) << f->Gshift) |
           (static_cast<Uint32>(c.b & 0xFF) << f->Bshift);
}

Uint32 other_bits(const SDL_PixelFormat* f) { return ~(f->Rmask | f->Gmask | f->Bmask); }

#ifdef VC_HAVE_AVX2
bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Two bytes at once (bits 0–7 and 16–23) each divided by 255, rounded down:
// exact for each 16-bit lane's value up to 255·255.
constexpr Uint32 div255_pair(Uint32 x) {
    return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Each byte of p times k/255, rounded down.
constexpr Uint32 scale_bytes(Uint32 p, Uint32 k) {
    return div255_pair((p & 0x00FF00FFu) * k) | (div255_pair(((p >> 8) & 0x00FF00FFu) * k) << 8);
}

// One pixel: its colour bytes scaled by keep/255, plus `add`, the colour
// already scaled by a/255. The two terms of a byte add up to 255 at most, so
// none carries into the next.
inline Uint32 blend_pixel(Uint32 p, Uint32 keep, Uint32 add, Uint32 other) {
    return (p & other) | (scale_bytes(p & ~other, keep) + add);
}

// One colour at one opacity over rows of pixels. For keep from 1 to 254,
// c·keep/255 rounded down equals (c·m) >> 16 for every byte c, with
// m = keep·65536/255 rounded up, so the scaling of a byte is one 16-bit high
// multiply: the even bytes of each 16-bit lane multiplied where they lie,
// the odd bytes multiplied in place as c·256, which leaves the wanted byte in
// the lane's high byte. Bytes outside the colour channels get the multiplier
// 0 and are put back from the pixel.
struct OpacityBlend {
    Uint32 keep, add, other;
    Uint16 even_m[2], odd_m[2];  // multipliers of the low and high 16-bit lane

    OpacityBlend(const SDL_PixelFormat* f, Color color, int alpha)
        : keep(static_cast<Uint32>(255 - alpha)),
          add(scale_bytes(plain_pixel(f, color), static_cast<Uint32>(alpha))),
          other(other_bits(f)) {
        const auto m = static_cast<Uint16>((keep * 65536 + 254) / 255);
        for (int lane = 0; lane < 2; ++lane) {
            even_m[lane] = other & (0xFFu << (16 * lane)) ? 0 : m;
            odd_m[lane] = other & (0xFF00u << (16 * lane)) ? 0 : m;
        }
    }

    void row(Uint32* px, int n) const {
        int i = 0;
#ifdef VC_HAVE_AVX2
        if (cpu_has_avx2()) i = row_avx2(px, n);
#endif
#ifdef __SSE2__
        const __m128i even = _mm_set1_epi32(static_cast<int>(even_m[0] | Uint32{even_m[1]} << 16));
        const __m128i odd = _mm_set1_epi32(static_cast<int>(odd_m[0] | Uint32{odd_m[1]} << 16));
        const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF), high_bytes = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
        const __m128i kept = _mm_set1_epi32(static_cast<int>(other));
        const __m128i added = _mm_set1_epi32(static_cast<int>(add));
        for (; i + 4 <= n; i += 4) {
            auto* at = reinterpret_cast<__m128i*>(px + i);
            const __m128i p = _mm_loadu_si128(at);
            const __m128i lo = _mm_mulhi_epu16(_mm_and_si128(p, low_bytes), even);
            const __m128i hi = _mm_and_si128(_mm_mulhi_epu16(_mm_and_si128(p, high_bytes), odd), high_bytes);
            const __m128i scaled = _mm_or_si128(_mm_or_si128(lo, hi), _mm_and_si128(p, kept));
            _mm_storeu_si128(at, _mm_add_epi32(scaled, added));
        }
#endif
        for (; i < n; ++i) px[i] = blend_pixel(px[i], keep, add, other);
    }

#ifdef VC_HAVE_AVX2
    // The same eight pixels at a time; returns how many pixels it did.
    __attribute__((target("avx2"))) int row_avx2(Uint32* px, int n) const {
        const __m256i even = _mm256_set1_epi32(static_cast<int>(even_m[0] | Uint32{even_m[1]} << 16));
        const __m256i odd = _mm256_set1_epi32(static_cast<int>(odd_m[0] | Uint32{odd_m[1]} << 16));
        const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
        const __m256i high_bytes = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
        const __m256i kept = _mm256_set1_epi32(static_cast<int>(other));
        const __m256i added = _mm256_set1_epi32(static_cast<int>(add));
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            auto* at = reinterpret_cast<__m256i*>(px + i);
            const __m256i p = _mm256_loadu_si256(at);
            const __m256i lo = _mm256_mulhi_epu16(_mm256_and_si256(p, low_bytes), even);
            const __m256i hi = _mm256_and_si256(
                _mm256_mulhi_epu16(_mm256_and_si256(p, high_bytes), odd), high_bytes);
            const __m256i scaled = _mm256_or_si256(_mm256_or_si256(lo, hi), _mm256_and_si256(p, kept));
            _mm256_storeu_si256(at, _mm256_add_epi32(scaled, added));
        }
        return i;
    }
#endif
};

// One colour at a coverage per pixel. With SSE2, four pixels at a time in
// 16-bit lanes with blend_pixel's arithmetic (x/255 rounded down as
// (x·0x8081) >> 23, exact for 16 bits); four empty coverages are skipped at
// once. With AVX2, eight at a time the same way.
class CoverageRows {
public:
    CoverageRows(Uint32 colour, Uint32 other) : colour_(colour), other_(other) {}

    // Coverage rows `stride` apart onto the surface's `area`.
    void rows(SDL_Surface* s, const Uint8* m, int stride, SDL_Rect area) const {
#ifdef VC_HAVE_AVX2
        if (cpu_has_avx2()) return rows_avx2(s, m, stride, area);
#endif
        for (int y = area.y; y < area.y + area.h; ++y, m += stride)
            span(pixel_address(s, area.x, y), m, area.w);
    }

private:
    void span(Uint32* px, const Uint8* m, int n) const {
        int i = 0;
#ifdef __SSE2__
        for (; i + 4 <= n; i += 4) {
            Uint32 four = 0;
            std::memcpy(&four, m + i, 4);
            if (four != 0) blend_four(px + i, four);
        }
#endif
        for (; i < n; ++i)
            if (m[i] != 0) px[i] = blend_pixel(px[i], 255u - m[i], scale_bytes(colour_, m[i]), other_);
    }

#ifdef __SSE2__
    void blend_four(Uint32* px, Uint32 four) const {
        const __m128i zero = _mm_setzero_si128();
        // Each pixel's coverage spread over its four byte lanes.
        __m128i a = _mm_cvtsi32_si128(static_cast<int>(four));
        a = _mm_unpacklo_epi8(a, a);
        a = _mm_unpacklo_epi16(a, a);
        auto* at = reinterpret_cast<__m128i*>(px);
        const __m128i p = _mm_loadu_si128(at);
        const __m128i blended =
            _mm_packus_epi16(blend_two(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(a, zero)),
                             blend_two(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(a, zero)));
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(other_lanes_, blended),
                                          _mm_and_si128(other_lanes_, p)));
    }
    static __m128i div255(__m128i x) {
        return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
    }
    __m128i blend_two(__m128i pixels, __m128i a) const {
        return _mm_add_epi16(div255(_mm_mullo_epi16(pixels, _mm_sub_epi16(_mm_set1_epi16(255), a))),
                             div255(_mm_mullo_epi16(colour_lanes_, a)));
    }
#endif

#ifdef VC_HAVE_AVX2
    __attribute__((target("avx2"))) static __m256i div255_avx2(__m256i x) {
        return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
    }
    __attribute__((target("avx2"))) static __m256i blend_two_avx2(__m256i pixels, __m256i a,
                                                                  __m256i colour) {
        const __m256i keep = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
        return _mm256_add_epi16(div255_avx2(_mm256_mullo_epi16(pixels, keep)),
                                div255_avx2(_mm256_mullo_epi16(colour, a)));
    }

    // Eight pixels at a time; the rest of a row goes through span.
    __attribute__((target("avx2"))) void rows_avx2(SDL_Surface* s, const Uint8* m, int stride,
                                                   SDL_Rect area) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(colour_)), zero);
        const __m256i other = _mm256_set1_epi32(static_cast<int>(other_));
        // Pixel k's coverage byte into each byte of pixel k (four in each half).
        const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
        for (int y = area.y; y < area.y + area.h; ++y, m += stride) {
            Uint32* px = pixel_address(s, area.x, y);
            int i = 0;
            for (; i + 8 <= area.w; i += 8) {
                long long eight = 0;
                std::memcpy(&eight, m + i, 8);
                if (eight == 0) continue;
                const __m256i a = _mm256_shuffle_epi8(
                    _mm256_broadcastq_epi64(_mm_cvtsi64_si128(eight)), spread);
                auto* at = reinterpret_cast<__m256i*>(px + i);
                const __m256i p = _mm256_loadu_si256(at);
                const __m256i blended = _mm256_packus_epi16(
                    blend_two_avx2(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(a, zero), colour),
                    blend_two_avx2(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(a, zero), colour));
                _mm256_storeu_si256(at, _mm256_or_si256(_mm256_andnot_si256(other, blended),
                                                        _mm256_and_si256(other, p)));
            }
            span(px + i, m + i, area.w - i);
        }
    }
#endif

    Uint32 colour_;
    Uint32 other_;
#ifdef __SSE2__
    __m128i colour_lanes_ = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour_)), _mm_setzero_si128());
    __m128i other_lanes_ = _mm_set1_epi32(static_cast<int>(other_));
#endif
};

// Any other pixel format: SDL blits a layer of the colour whose alpha is
// alpha(x, y) at each pixel of `area`, counted from its corner.
template <class Alpha>
void blend_through_layer(SDL_Surface* surface, Color color, SDL_Rect area, Alpha alpha) {
    SDL_Surface* layer = SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!layer) return;
    const Uint32 colour = plain_pixel(layer->format, color);
    for (int y = 0; y < area.h; ++y) {
        Uint32* row = pixel_address(layer, 0, y);
        for (int x = 0; x < area.w; ++x) row[x] = colour | Uint32{alpha(x, y)} << 24;
    }
    SDL_SetSurfaceBlendMode(layer, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(layer, nullptr, surface, &area);
    SDL_FreeSurface(layer);
}

// The part of `rect` inside the surface's clip rectangle; false when none.
bool clipped(SDL_Surface* surface, Rect rect, SDL_Rect& area) {
    const SDL_Rect& clip = surface->clip_rect;
    const Rect part = intersection(rect, Rect{clip.x, clip.y, clip.w, clip.h});
    area = SDL_Rect{part.x, part.y, part.w, part.h};
    return part.w > 0 && part.h > 0;
}

// Calls blend(area) on a surface whose pixels can be written, or does
// nothing when they cannot be locked.
template <class Blend>
void with_pixels(SDL_Surface* surface, Blend blend) {
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    blend();
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

}  // namespace

void blend_color(SDL_Surface* surface, Color color, int alpha, Rect rect) {
    SDL_Rect area;
    if (!clipped(surface, rect, area)) return;
    const auto a = static_cast<Uint8>(alpha);
    if (!is_plain_32_bit(surface->format))
        return blend_through_layer(surface, color, area, [a](int, int) { return a; });
    with_pixels(surface, [&] {
        const OpacityBlend blend(surface->format, color, alpha);
        for (int y = area.y; y < area.y + area.h; ++y)
            blend.row(pixel_address(surface, area.x, y), area.w);
    });
}

CoverageBlend::CoverageBlend(SDL_Surface* surface, Color color)
    : surface_(surface), color_(color) {
    if (!is_plain_32_bit(surface->format)) return;
    colour_ = plain_pixel(surface->format, color);
    other_ = other_bits(surface->format);
    locked_ = SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0;
    direct_ = locked_ || !SDL_MUSTLOCK(surface);
}

CoverageBlend::~CoverageBlend() {
    if (locked_) SDL_UnlockSurface(surface_);
}

void CoverageBlend::operator()(const std::uint8_t* coverage, int stride, Rect where) const {
    SDL_Rect area;
    if (!clipped(surface_, where, area)) return;
    const Uint8* first = coverage + (area.y - where.y) * stride + (area.x - where.x);
    if (direct_) return CoverageRows(colour_, other_).rows(surface_, first, stride, area);
    if (!is_plain_32_bit(surface_->format))
        blend_through_layer(surface_, color_, area, [&](int x, int y) { return first[y * stride + x]; });
}
