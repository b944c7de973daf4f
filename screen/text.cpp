// Text rendering with per-character font fallback and a glyph cache. A text's
// bytes are decoded into the characters to show; each character is drawn by
// the face that has it, from a glyph rendered once by SDL_ttf and kept as a
// coverage mask with its place relative to the pen and the baseline. Laying
// out a text walks its characters adding advances (and kerning between two
// characters of one face); drawing blends each glyph's coverage in the text's
// colour straight onto the target, and where glyphs overlap, first ORs their
// coverage into a small mask, so that a pixel two glyphs share is blended
// once, as on a rendered surface.
//
// The layout is SDL_ttf's own: glyphs at the pen position rounded down, the
// pen moved by the hinted advance plus HarfBuzz's kerning of the pair, the
// surface as wide and tall as SDL_ttf makes it, overlapping coverage ORed.
// A text in one face therefore renders pixel for pixel as SDL_ttf renders it,
// without shaping the whole text again on every frame.
//
// Characters the primary face lacks (✓ ✗ ⚙ 💾 📂 and the like) come from the
// font fontconfig names for that character: on this system DejaVu Sans for
// most symbols and Symbola for the pictographs, both scalable monochrome
// fonts, opened at the same point size so they match the line. Colour emoji
// fonts come at one fixed bitmap size and would need scaling down; a scalable
// outline font needs nothing of the sort and takes the text's colour.
#include "screen/text.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <hb-ot.h>
#include <hb.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VC_HAVE_AVX2 1
#endif

#include "base/utf8.h"
#include "platform/fonts.h"

void SurfaceDeleter::operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }

namespace {

constexpr int TAB_COLUMNS = 4;

// Whether the face's own style name says it is already a bold cut, so that
// asking for bold does not embolden it a second time.
bool face_is_bold(TTF_Font* face) {
    const char* style = TTF_FontFaceStyleName(face);
    if (!style) return false;
    std::string lower(style);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
           lower.find("heavy") != std::string::npos;
}

// A font file, read once for the whole process: HarfBuzz maps it, and every
// face opened from it, at any size, by SDL_ttf and HarfBuzz alike, reads
// those bytes. Files stay mapped until the process ends, since faces of
// fonts made later may use them again.
struct FontFile {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
};

// The file at path, or null when it cannot be read. The list is never
// destroyed: faces read the files until the process ends.
const FontFile* font_file(const std::string& path) {
    static auto& files = *new std::map<std::string, FontFile>;
    auto [it, fresh] = files.try_emplace(path);
    if (fresh) {
        if (hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str())) {
            it->second.blob = blob;
            it->second.face = hb_face_create(blob, 0);
        }
    }
    return it->second.blob ? &it->second : nullptr;
}

TTF_Font* open_face(const std::string& file, int point_size, bool bold) {
    const FontFile* f = font_file(file);
    if (!f) return nullptr;
    unsigned length = 0;
    const char* data = hb_blob_get_data(f->blob, &length);
    TTF_Font* face = TTF_OpenFontRW(SDL_RWFromConstMem(data, static_cast<int>(length)), 1, point_size);
    if (face && bold && !face_is_bold(face)) TTF_SetFontStyle(face, TTF_STYLE_BOLD);
    return face;
}

// What a decoded character shows as. Control characters have no glyph, so C0
// controls and DEL show as their Control Pictures (NUL as ␀, a line break as
// ␊, DEL as ␡) and C1 controls as U+FFFD. A tab is handled by the caller.
char32_t shown_as(char32_t cp) {
    if (cp < 0x20) return 0x2400 + cp;
    if (cp == 0x7F) return 0x2421;
    if (cp >= 0x80 && cp <= 0x9F) return REPLACEMENT_CHARACTER;
    return cp;
}

// Calls show(cp) for each character text shows, in order. A tab becomes
// spaces up to the next multiple of TAB_COLUMNS characters from the start.
template <class Show>
void for_each_shown(std::string_view text, Show show) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        const char32_t cp = c.code_point;
        i += static_cast<std::size_t>(c.length);
        if (cp == U'\t') {
            do show(U' '), ++column;
            while (column % TAB_COLUMNS != 0);
        } else {
            show(shown_as(cp)), ++column;
        }
    }
}

// Characters such as a zero-width space, a byte-order mark or a variation
// selector draw nothing and take no room; HarfBuzz hides them the same way.
bool is_invisible(char32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->ignorable;
}

// 26.6 fixed point, SDL_ttf's and HarfBuzz's unit of pen positions.
constexpr int SUBPIXELS = 64;

constexpr int floor_to_pixel(int pos) { return floor_div(pos, SUBPIXELS); }

// One opened face with what laying out its glyphs needs.
struct Face {
    TTF_Font* ttf = nullptr;
    hb_font_t* shaper = nullptr;  // the same file, for kerning pairs
    bool kerns = false;           // whether the file has kerning to apply
    int ascent = 0;
    int height = 0;
    // Columns SDL_ttf's bold style adds to each glyph's advance. HarfBuzz
    // positions glyphs with the face's plain advances, so the pen moves by
    // the advance without them.
    int bold_extra_advance = 0;
};

// A character's glyph in its face, in pixels. x runs right from the pen and
// y down from the baseline.
struct Glyph {
    const Face* face = nullptr;
    bool visible = true;  // false: takes no room, draws nothing
    int advance = 0;
    // The box SDL_ttf measures the glyph by; it makes the text's size.
    int box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;
    // The rows and columns that hold coverage, and the coverage itself, its
    // rows padded with zeros to `stride`, a multiple of four, for blending
    // four pixels at a time.
    int ink_x = 0, ink_y = 0, ink_w = 0, ink_h = 0;
    int stride = 0;
    std::vector<Uint8> coverage;  // stride × ink_h
};

// A glyph placed in a laid-out text, at pen column x.
struct Placed {
    const Glyph* glyph;
    int x;
};

}  // namespace

struct Font::Cache {
    std::unordered_map<TTF_Font*, Face> faces;
    std::unordered_map<char32_t, Glyph> glyphs;  // nodes stay put: pointers stay valid
    std::array<const Glyph*, 128> ascii{};       // the common case without hashing
    std::unordered_map<std::uint64_t, int> kerning;
    std::vector<std::int16_t> ascii_kerning;  // 128 × 128, UNKNOWN until asked
    hb_buffer_t* pair = nullptr;
    // Scratch space of the text being drawn.
    std::vector<Placed> placed;
    std::vector<std::size_t> clusters;  // where each cluster of placed glyphs starts
    std::vector<Uint8> mask;

    static constexpr std::int16_t UNKNOWN = INT16_MIN;

    Cache() : ascii_kerning(128 * 128, UNKNOWN) {}
    ~Cache() {
        for (auto& [ttf, face] : faces)
            if (face.shaper) hb_font_destroy(face.shaper);
        if (pair) hb_buffer_destroy(pair);
    }
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    void add_face(TTF_Font* ttf, const std::string& file, int point_size);
};

namespace {

// The face's plain advance is measured with the bold style lifted for a
// moment; any glyph shows the difference, which SDL_ttf adds to every glyph.
int bold_extra_advance(TTF_Font* ttf) {
    const int style = TTF_GetFontStyle(ttf);
    if (!(style & TTF_STYLE_BOLD)) return 0;
    int bold = 0, plain = 0;
    TTF_GlyphMetrics32(ttf, U' ', nullptr, nullptr, nullptr, nullptr, &bold);
    TTF_SetFontStyle(ttf, style & ~TTF_STYLE_BOLD);
    TTF_GlyphMetrics32(ttf, U' ', nullptr, nullptr, nullptr, nullptr, &plain);
    TTF_SetFontStyle(ttf, style);
    return bold - plain;
}

// HarfBuzz on the face's file at the size SDL_ttf opened it with: used only
// to ask how much it kerns a pair, which SDL_ttf's interface does not tell.
hb_font_t* open_shaper(const std::string& file, int point_size) {
    const FontFile* f = font_file(file);
    hb_font_t* font = hb_font_create(f ? f->face : hb_face_get_empty());
    hb_font_set_scale(font, point_size * SUBPIXELS, point_size * SUBPIXELS);
    hb_font_set_ppem(font, static_cast<unsigned>(point_size), static_cast<unsigned>(point_size));
    return font;
}

// Kerning comes from the positioning table or the older kerning table; a
// file with neither (most monospace fonts) needs no pair shaped.
bool has_kerning(hb_font_t* shaper) {
    hb_face_t* face = hb_font_get_face(shaper);
    hb_blob_t* kern = hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n'));
    const bool has_kern_table = hb_blob_get_length(kern) > 0;
    hb_blob_destroy(kern);
    return has_kern_table || hb_ot_layout_has_positioning(face);
}

}  // namespace

void Font::Cache::add_face(TTF_Font* ttf, const std::string& file, int point_size) {
    Face& face = faces[ttf];
    face.ttf = ttf;
    face.shaper = open_shaper(file, point_size);
    face.kerns = has_kerning(face.shaper);
    face.ascent = TTF_FontAscent(ttf);
    face.height = TTF_FontHeight(ttf);
    face.bold_extra_advance = bold_extra_advance(ttf);
}

namespace {

// SDL_ttf renders the glyph alone on a surface whose top row is the face's
// ascent line, moved down by any rows the glyph's box reaches above it, and
// whose first column is the pen, moved right by any columns the box reaches
// left of it. Only the glyph's alpha is kept, trimmed to its ink.
void capture_coverage(Glyph& g, const Face& face, char32_t cp) {
    SurfacePtr s(TTF_RenderGlyph32_Blended(face.ttf, cp, SDL_Color{255, 255, 255, 255}));
    if (!s || s->format->format != SDL_PIXELFORMAT_ARGB8888) return;
    if (SDL_MUSTLOCK(s.get()) && SDL_LockSurface(s.get()) != 0) return;
    auto alpha = [&](int x, int y) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                          y * s->pitch);
        return static_cast<Uint8>(row[x] >> 24);
    };
    int x0 = s->w, y0 = s->h, x1 = -1, y1 = -1;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
            if (alpha(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y),
                             y1 = std::max(y1, y);
    if (x1 >= 0) {
        const int pen_column = std::max(0, -g.box_left);
        const int ascent_row = std::max(0, -g.box_top - face.ascent);
        g.ink_x = x0 - pen_column;
        g.ink_y = y0 - ascent_row - face.ascent;
        g.ink_w = x1 - x0 + 1;
        g.ink_h = y1 - y0 + 1;
        g.stride = (g.ink_w + 3) / 4 * 4;
        g.coverage.assign(static_cast<std::size_t>(g.stride * g.ink_h), 0);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) g.coverage[(y - y0) * g.stride + (x - x0)] = alpha(x, y);
    }
    if (SDL_MUSTLOCK(s.get())) SDL_UnlockSurface(s.get());
}

Glyph make_glyph(const Face& face, char32_t cp) {
    Glyph g;
    g.face = &face;
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    if (TTF_GlyphMetrics32(face.ttf, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) return g;
    g.advance = advance - face.bold_extra_advance;
    g.box_left = minx, g.box_right = maxx, g.box_top = -maxy, g.box_bottom = -miny;
    capture_coverage(g, face, cp);
    return g;
}

const Glyph& glyph_for(Font& font, Font::Cache& cache, char32_t cp) {
    if (cp < cache.ascii.size() && cache.ascii[cp]) return *cache.ascii[cp];
    auto it = cache.glyphs.find(cp);
    if (it == cache.glyphs.end()) {
        Glyph g;
        g.visible = false;
        if (!is_invisible(cp)) g = make_glyph(cache.faces.at(font.face_for(cp)), cp);
        it = cache.glyphs.emplace(cp, std::move(g)).first;
    }
    if (cp < cache.ascii.size()) cache.ascii[cp] = &it->second;
    return it->second;
}

// How far (26.6) HarfBuzz moves the second glyph of a pair in one face: the
// first glyph's advance in the shaped pair minus its advance alone. A pair
// HarfBuzz merges into one glyph is not kerned.
int shaped_kerning(Font::Cache& cache, const Face& face, char32_t a, char32_t b) {
    if (!cache.pair) cache.pair = hb_buffer_create();
    hb_buffer_t* buf = cache.pair;
    hb_buffer_clear_contents(buf);
    const hb_codepoint_t text[2] = {a, b};
    hb_buffer_add_codepoints(buf, text, 2, 0, 2);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_UNKNOWN);
    hb_shape(face.shaper, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    if (count != 2) return 0;
    return pos[0].x_advance - hb_font_get_glyph_h_advance(face.shaper, info[0].codepoint);
}

int kerning(Font::Cache& cache, const Face& face, char32_t a, char32_t b) {
    if (!face.kerns) return 0;
    if (a < 128 && b < 128) {
        std::int16_t& k = cache.ascii_kerning[a * 128 + b];
        if (k == Font::Cache::UNKNOWN)
            k = static_cast<std::int16_t>(shaped_kerning(cache, face, a, b));
        return k;
    }
    const std::uint64_t key = (std::uint64_t{a} << 32) | b;
    auto it = cache.kerning.find(key);
    if (it == cache.kerning.end())
        it = cache.kerning.emplace(key, shaped_kerning(cache, face, a, b)).first;
    return it->second;
}

// A laid-out text: its glyphs are in the cache's `placed`, at pen columns
// that start `left` columns from the text's left edge, on the baseline
// `above` rows from its top.
struct Layout {
    int left = 0, above = 0;
    TextSize size;
};

// SDL_ttf's measure: the union of the glyphs' boxes, the primary face's
// height, and the pen's end; with several faces, each face's ascent and
// descent as well, all on the one baseline.
Layout lay_out(Font& font, Font::Cache& cache, std::string_view text) {
    cache.placed.clear();
    if (!font.ok() || text.empty()) return {};
    const Face& primary = cache.faces.at(font.primary());
    int above = primary.ascent, below = primary.height - primary.ascent;
    int min_x = 0, max_x = 0;
    int pen = 0;  // 26.6
    const Glyph* prev = nullptr;
    char32_t prev_cp = 0;
    for_each_shown(text, [&](char32_t cp) {
        const Glyph& g = glyph_for(font, cache, cp);
        if (!g.visible) {
            prev = nullptr;
            return;
        }
        if (prev && prev->face == g.face) pen += kerning(cache, *g.face, prev_cp, cp);
        const int x = floor_to_pixel(pen);
        cache.placed.push_back({&g, x});
        min_x = std::min(min_x, x + g.box_left);
        max_x = std::max(max_x, x + g.box_right);
        above = std::max({above, g.face->ascent, -g.box_top});
        below = std::max({below, g.face->height - g.face->ascent, g.box_bottom});
        pen += g.advance * SUBPIXELS;
        prev = &g, prev_cp = cp;
    });
    max_x = std::max(max_x, floor_to_pixel(pen));
    if (max_x - min_x <= 0) {
        cache.placed.clear();
        return {};
    }
    return {-min_x, above, {max_x - min_x, above + below}};
}

// Where a laid-out text's glyphs land: the text's top-left corner at (x, y).
struct Origin {
    int pen_x, baseline;
    Origin(const Layout& layout, int x, int y)
        : pen_x(x + layout.left), baseline(y + layout.above) {}
    SDL_Rect ink(const Placed& p) const {
        const Glyph& g = *p.glyph;
        return {pen_x + p.x + g.ink_x, baseline + g.ink_y, g.ink_w, g.ink_h};
    }
};

// ORs the coverage of placed glyphs [begin, end) into the cache's mask, which
// covers `area` row by row.
void build_mask(Font::Cache& cache, std::size_t begin, std::size_t end, const Origin& origin,
                SDL_Rect area) {
    cache.mask.assign(static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h), 0);
    for (std::size_t i = begin; i < end; ++i) {
        const Glyph& g = *cache.placed[i].glyph;
        const SDL_Rect ink = origin.ink(cache.placed[i]);
        SDL_Rect part;
        if (g.ink_w == 0 || !SDL_IntersectRect(&ink, &area, &part)) continue;
        for (int row = part.y; row < part.y + part.h; ++row) {
            const Uint8* src = g.coverage.data() + (row - ink.y) * g.stride + (part.x - ink.x);
            Uint8* dst = cache.mask.data() + (row - area.y) * area.w + (part.x - area.x);
            for (int i = 0; i < part.w; ++i) dst[i] |= src[i];
        }
    }
}

// Splits the placed glyphs into clusters, noting where each starts: a glyph
// whose ink begins left of the current cluster's end joins it, any other
// starts a new one, so every cluster's ink lies right of all earlier ones.
// Returns false when a glyph's ink reaches back over an earlier cluster;
// then only a mask over the whole text ORs it correctly.
bool split_clusters(Font::Cache& cache) {
    cache.clusters.clear();
    int closed_end = INT_MIN, end = INT_MIN;
    for (std::size_t i = 0; i < cache.placed.size(); ++i) {
        const Placed& p = cache.placed[i];
        if (p.glyph->ink_w == 0) continue;
        const int left = p.x + p.glyph->ink_x, right = left + p.glyph->ink_w;
        if (left < closed_end) return false;
        if (left >= end) {
            cache.clusters.push_back(i);
            closed_end = end;
        }
        end = std::max(end, right);
    }
    return true;
}

// Two bytes at once (bits 0–7 and 16–23, 16-bit lanes) each divided by 255,
// rounded down: exact for each lane's value up to 255·255.
constexpr Uint32 div255_pair(Uint32 x) {
    return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Each colour byte of pixel p becomes p·(255−a)/255 + c·a/255, each term
// rounded down, as blend_rect blends: the two terms add up to 255 at most,
// so no byte carries into the next. Bytes in `other_bits` (alpha, padding)
// keep p's value; `colour` has none of them set.
inline Uint32 blend_pixel(Uint32 p, Uint32 colour, Uint32 a, Uint32 other_bits) {
    const Uint32 keep = 255 - a;
    const Uint32 even = div255_pair((p & 0x00FF00FFu) * keep) +
                        div255_pair((colour & 0x00FF00FFu) * a);
    const Uint32 odd = div255_pair(((p >> 8) & 0x00FF00FFu) * keep) +
                       div255_pair(((colour >> 8) & 0x00FF00FFu) * a);
    return (p & other_bits) | ((even | (odd << 8)) & ~other_bits);
}

// 32-bit pixels whose colour channels are whole bytes, as blend_rect wants.
bool is_plain_32_bit(const SDL_PixelFormat* f) {
    return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0 &&
           f->Rshift % 8 == 0 && f->Gshift % 8 == 0 && f->Bshift % 8 == 0;
}

Uint32 colour_bits(const SDL_PixelFormat* f) { return f->Rmask | f->Gmask | f->Bmask; }

Uint32 plain_pixel(const SDL_PixelFormat* f, Color c) {
    return (static_cast<Uint32>(c.r & 0xFF) << f->Rshift) |
           (static_cast<Uint32>(c.g & 0xFF) << f->Gshift) |
           (static_cast<Uint32>(c.b & 0xFF) << f->Bshift);
}

Uint32* pixel_address(SDL_Surface* s, int x, int y) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch) + x;
}

// Blends one colour onto a plain 32-bit target at given coverages. With
// SSE2, four pixels at a time in 16-bit lanes with blend_pixel's arithmetic
// (x/255 rounded down as (x·0x8081) >> 23, exact for 16 bits), which leaves a
// pixel under no coverage as it is and gives the colour itself under full
// coverage; four empty coverages are skipped at once.
class Blender {
public:
    Blender(SDL_Surface* target, Color color)
        : target_(target),
          colour_(plain_pixel(target->format, color)),
          other_bits_(~colour_bits(target->format)) {}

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
            if (m[i] != 0) px[i] = blend_pixel(px[i], colour_, m[i], other_bits_);
    }

    // Coverage rows `stride` apart onto the target's `area`.
    void rows(const Uint8* m, int stride, SDL_Rect area) const {
#ifdef VC_HAVE_AVX2
        if (cpu_has_avx2()) return rows_avx2(m, stride, area);
#endif
        for (int y = area.y; y < area.y + area.h; ++y, m += stride)
            span(pixel_address(target_, area.x, y), m, area.w);
    }

private:
#ifdef VC_HAVE_AVX2
    static bool cpu_has_avx2() {
        static const bool has = __builtin_cpu_supports("avx2");
        return has;
    }

    // x/255 rounded down in each 16-bit lane, as div255 below.
    __attribute__((target("avx2"))) static __m256i div255_avx2(__m256i x) {
        return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
    }
    __attribute__((target("avx2"))) static __m256i blend_two_avx2(__m256i pixels, __m256i a,
                                                                  __m256i colour) {
        const __m256i keep = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
        return _mm256_add_epi16(div255_avx2(_mm256_mullo_epi16(pixels, keep)),
                                div255_avx2(_mm256_mullo_epi16(colour, a)));
    }

    // The same arithmetic as blend_four on eight pixels at a time; the rest
    // of a row goes through span.
    __attribute__((target("avx2"))) void rows_avx2(const Uint8* m, int stride, SDL_Rect area) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(colour_)), zero);
        const __m256i other = _mm256_set1_epi32(static_cast<int>(other_bits_));
        // Pixel k's coverage byte into each byte of pixel k (four in each half).
        const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
        for (int y = area.y; y < area.y + area.h; ++y, m += stride) {
            Uint32* px = pixel_address(target_, area.x, y);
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

#ifdef __SSE2__
    void blend_four(Uint32* px, Uint32 four) const {
        // Each pixel's coverage spread over its four byte lanes.
        __m128i a = _mm_cvtsi32_si128(static_cast<int>(four));
        a = _mm_unpacklo_epi8(a, a);
        a = _mm_unpacklo_epi16(a, a);
        auto* at = reinterpret_cast<__m128i*>(px);
        const __m128i p = _mm_loadu_si128(at);
        const __m128i blended =
            _mm_packus_epi16(blend_two(_mm_unpacklo_epi8(p, zero_), _mm_unpacklo_epi8(a, zero_)),
                             blend_two(_mm_unpackhi_epi8(p, zero_), _mm_unpackhi_epi8(a, zero_)));
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(other_, blended),
                                          _mm_and_si128(other_, p)));
    }
    __m128i div255(__m128i x) const { return _mm_srli_epi16(_mm_mulhi_epu16(x, magic_), 7); }
    __m128i blend_two(__m128i pixels, __m128i a) const {
        return _mm_add_epi16(div255(_mm_mullo_epi16(pixels, _mm_sub_epi16(full_, a))),
                             div255(_mm_mullo_epi16(colour_lanes_, a)));
    }
#endif

    SDL_Surface* target_;
    Uint32 colour_;
    Uint32 other_bits_;
#ifdef __SSE2__
    const __m128i zero_ = _mm_setzero_si128();
    const __m128i magic_ = _mm_set1_epi16(static_cast<short>(0x8081));
    const __m128i full_ = _mm_set1_epi16(255);
    const __m128i colour_lanes_ =
        _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour_)), zero_);
    const __m128i other_ = _mm_set1_epi32(static_cast<int>(other_bits_));
#endif
};

// Blends placed glyphs [begin, end) inside `area` through one mask over
// their inks.
void blend_through_mask(const Blender& blender, Font::Cache& cache, std::size_t begin,
                        std::size_t end, const Origin& origin, SDL_Rect area) {
    SDL_Rect inks{0, 0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        const SDL_Rect ink = origin.ink(cache.placed[i]);
        if (ink.w > 0) SDL_UnionRect(&inks, &ink, &inks);
    }
    SDL_Rect part;
    if (!SDL_IntersectRect(&inks, &area, &part)) return;
    build_mask(cache, begin, end, origin, part);
    blender.rows(cache.mask.data(), part.w, part);
}

// A glyph straight from its coverage, zero padding included: blending no
// coverage leaves a pixel as it is, so the padding may cover a neighbour.
void blend_glyph(const Blender& blender, const Placed& p, const Origin& origin, SDL_Rect area) {
    const Glyph& g = *p.glyph;
    SDL_Rect padded = origin.ink(p), part;
    padded.w = g.stride;
    if (!SDL_IntersectRect(&padded, &area, &part)) return;
    blender.rows(g.coverage.data() + (part.y - padded.y) * g.stride + (part.x - padded.x),
                 g.stride, part);
}

// Blends the laid-out text inside `area` as if through one mask of all its
// glyphs' coverage ORed: a cluster of one glyph straight from its coverage,
// a cluster of overlapping glyphs through a mask of its own.
void blend_text(SDL_Surface* target, Font::Cache& cache, const Origin& origin, SDL_Rect area,
                Color color) {
    const Blender blender(target, color);
    if (!split_clusters(cache))
        return blend_through_mask(blender, cache, 0, cache.placed.size(), origin, area);
    for (std::size_t k = 0; k < cache.clusters.size(); ++k) {
        const std::size_t begin = cache.clusters[k];
        const std::size_t end =
            k + 1 < cache.clusters.size() ? cache.clusters[k + 1] : cache.placed.size();
        std::size_t inked = 0;
        for (std::size_t i = begin; i < end; ++i) inked += cache.placed[i].glyph->ink_w > 0;
        if (inked == 1) blend_glyph(blender, cache.placed[begin], origin, area);
        else blend_through_mask(blender, cache, begin, end, origin, area);
    }
}

// The laid-out text on its own ARGB8888 surface: every pixel the text's
// colour, its alpha the coverage, as SDL_ttf's blended rendering makes it.
SurfacePtr render_layout(Font::Cache& cache, const Layout& layout, Color color) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, layout.size.w, layout.size.h, 32,
                                                SDL_PIXELFORMAT_ARGB8888));
    if (!s) return nullptr;
    build_mask(cache, 0, cache.placed.size(), Origin(layout, 0, 0), SDL_Rect{0, 0, s->w, s->h});
    const Uint32 colour = plain_pixel(s->format, color);
    for (int y = 0; y < s->h; ++y) {
        Uint32* row = pixel_address(s.get(), 0, y);
        const Uint8* m = cache.mask.data() + y * s->w;
        for (int x = 0; x < s->w; ++x) row[x] = colour | (Uint32{m[x]} << 24);
    }
    SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_BLEND);
    return s;
}

}  // namespace

Font::Font(std::string file, int point_size, bool bold)
    : file_(std::move(file)),
      point_size_(point_size),
      bold_(bold),
      cache_(std::make_unique<Cache>()) {
    primary_ = open_face(file_, point_size_, bold_);
    if (primary_) cache_->add_face(primary_, file_, point_size_);
}

Font::~Font() {
    // Faces belong to SDL_ttf's library; once it has been shut down they are
    // gone with it and must not be closed again.
    if (!TTF_WasInit()) return;
    for (auto& [file, face] : fallback_faces_)
        if (face) TTF_CloseFont(face);
    if (primary_) TTF_CloseFont(primary_);
}

// Each code point is looked up once per font: the primary face is asked
// whether it has the glyph, and only when it has not does fontconfig name a
// file for it, whose face is opened once and shared by every character it
// serves.
TTF_Font* Font::face_for(char32_t cp) {
    if (auto it = face_by_code_point_.find(cp); it != face_by_code_point_.end()) return it->second;
    TTF_Font* face = primary_;
    if (primary_ && TTF_GlyphIsProvided32(primary_, cp) == 0) {
        const std::string file = find_font_file_for_char(cp, bold_);
        if (!file.empty() && file != file_) {
            auto [it, fresh] = fallback_faces_.try_emplace(file, nullptr);
            if (fresh) {
                it->second = open_face(file, point_size_, bold_);
                if (it->second) cache_->add_face(it->second, file, point_size_);
            }
            if (it->second && TTF_GlyphIsProvided32(it->second, cp) != 0) face = it->second;
        }
    }
    face_by_code_point_.emplace(cp, face);
    return face;
}

TextSize text_size(Font& font, std::string_view text) {
    return lay_out(font, *font.cache_, text).size;
}

SurfacePtr render_text(Font& font, std::string_view text, Color color) {
    const Layout layout = lay_out(font, *font.cache_, text);
    if (layout.size.w == 0) return nullptr;
    return render_layout(*font.cache_, layout, color);
}

namespace {

// The text just laid out in the cache, drawn with its top-left at (x, y).
void draw_layout(SDL_Surface* target, Font::Cache& cache, const Layout& layout, Color color,
                 int x, int y) {
    if (!target || layout.size.w == 0) return;
    const SDL_Rect box{x, y, layout.size.w, layout.size.h};
    SDL_Rect area;
    if (!SDL_IntersectRect(&box, &target->clip_rect, &area)) return;
    if (!is_plain_32_bit(target->format)) {
        SurfacePtr rendered = render_layout(cache, layout, color);
        return blit_text(target, rendered.get(), x, y);
    }
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    blend_text(target, cache, Origin(layout, x, y), area, color);
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
}

int placed(int at, int size, Anchor anchor) {
    return anchor == Anchor::centre ? at - floor_div(size, 2) : at;
}

}  // namespace

void draw_text(SDL_Surface* target, Font& font, std::string_view text, Color color, int x, int y,
               int* w, int* h) {
    Font::Cache& cache = *font.cache_;
    const Layout layout = lay_out(font, cache, text);
    if (w) *w = layout.size.w;
    if (h) *h = layout.size.h;
    draw_layout(target, cache, layout, color, x, y);
}

TextSize draw_text_at(SDL_Surface* target, Font& font, std::string_view text, Color color, int x,
                      int y, Anchor horizontal, Anchor vertical) {
    Font::Cache& cache = *font.cache_;
    const Layout layout = lay_out(font, cache, text);
    draw_layout(target, cache, layout, color, placed(x, layout.size.w, horizontal),
                placed(y, layout.size.h, vertical));
    return layout.size;
}

// A rendered text (ARGB8888) onto a plain 32-bit target, pixel by pixel with
// draw_text's blend; anything else goes through SDL's blit.
void blit_text(SDL_Surface* target, SDL_Surface* rendered, int x, int y) {
    if (!target || !rendered) return;
    SDL_Rect at{x, y, rendered->w, rendered->h};
    if (rendered->format->format != SDL_PIXELFORMAT_ARGB8888 ||
        !is_plain_32_bit(target->format))
        return static_cast<void>(SDL_BlitSurface(rendered, nullptr, target, &at));
    SDL_Rect area;
    if (!SDL_IntersectRect(&at, &target->clip_rect, &area)) return;
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    const SDL_PixelFormat* f = target->format;
    const Uint32 other_bits = ~colour_bits(f);
    for (int row = area.y; row < area.y + area.h; ++row) {
        const Uint32* src = pixel_address(rendered, area.x - x, row - y);
        Uint32* dst = pixel_address(target, area.x, row);
        for (int i = 0; i < area.w; ++i) {
            const Uint32 a = src[i] >> 24;
            const Color c{static_cast<int>((src[i] >> 16) & 0xFF),
                          static_cast<int>((src[i] >> 8) & 0xFF), static_cast<int>(src[i] & 0xFF)};
            if (a != 0) dst[i] = blend_pixel(dst[i], plain_pixel(f, c), a, other_bits);
        }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
}
