// Text rendering with per-character font fallback and a glyph cache. A text's
// bytes are decoded into the characters to show; each character is drawn by
// the face that has it, from a glyph rendered once by SDL_ttf and kept as a
// coverage mask with its place relative to the pen and the baseline. Laying
// out a text walks its characters, moving the pen by each glyph's advance,
// all on one baseline; drawing blends each glyph's coverage in the text's
// colour straight onto the target (screen/blend.h), one glyph after the
// other. Nothing is shaped: the tool's texts are short lines of Latin text,
// numbers and a few symbols, and a frame draws them from the cache alone.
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
#include <hb.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "platform/fonts.h"
#include "screen/blend.h"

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

// The bytes of a font file, mapped once for the whole process (by HarfBuzz,
// which SDL_ttf links anyway): every face opened from the file, at any size,
// reads them. The list is never destroyed, since faces read the files until
// the process ends. Null when the file cannot be read.
hb_blob_t* font_file(const std::string& path) {
    static auto& files = *new std::map<std::string, hb_blob_t*>;
    auto [it, fresh] = files.try_emplace(path, nullptr);
    if (fresh) it->second = hb_blob_create_from_file_or_fail(path.c_str());
    return it->second;
}

TTF_Font* open_face(const std::string& file, int point_size, bool bold) {
    hb_blob_t* bytes = font_file(file);
    if (!bytes) return nullptr;
    unsigned length = 0;
    const char* data = hb_blob_get_data(bytes, &length);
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
        i += static_cast<std::size_t>(c.length);
        if (c.code_point == U'\t') {
            do show(U' '), ++column;
            while (column % TAB_COLUMNS != 0);
        } else {
            show(shown_as(c.code_point)), ++column;
        }
    }
}

// Characters such as a zero-width space, a byte-order mark or a variation
// selector draw nothing and take no room.
bool is_invisible(char32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->ignorable;
}

// A character's glyph in the face that draws it, in pixels. x runs right
// from the pen and y down from the baseline.
struct Glyph {
    bool visible = true;  // false: takes no room, draws nothing
    int advance = 0;
    // The glyph's box as the face's metrics give it, and the face's line.
    int box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;
    int face_ascent = 0, face_descent = 0;
    // The rows and columns that hold coverage, and the coverage itself, its
    // rows padded with zeros to `stride`, a multiple of four, so that the
    // blend takes whole groups of pixels.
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
    std::unordered_map<char32_t, Glyph> glyphs;  // nodes stay put: pointers stay valid
    std::array<const Glyph*, 128> ascii{};       // the common case without hashing
    std::vector<Placed> placed;                  // the glyphs of the text being drawn
};

namespace {

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

// SDL_ttf renders the glyph alone on a surface whose top row is the face's
// ascent line, moved down by any rows the glyph's box reaches above it, and
// whose first column is the pen, moved right by any columns the box reaches
// left of it. Only the glyph's alpha is kept, trimmed to its ink.
void capture_coverage(Glyph& g, TTF_Font* face, char32_t cp) {
    std::unique_ptr<SDL_Surface, SurfaceFree> s(
        TTF_RenderGlyph32_Blended(face, cp, SDL_Color{255, 255, 255, 255}));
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
        const int ascent_row = std::max(0, -g.box_top - g.face_ascent);
        g.ink_x = x0 - pen_column;
        g.ink_y = y0 - ascent_row - g.face_ascent;
        g.ink_w = x1 - x0 + 1;
        g.ink_h = y1 - y0 + 1;
        g.stride = (g.ink_w + 3) / 4 * 4;
        g.coverage.assign(static_cast<std::size_t>(g.stride * g.ink_h), 0);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) g.coverage[(y - y0) * g.stride + (x - x0)] = alpha(x, y);
    }
    if (SDL_MUSTLOCK(s.get())) SDL_UnlockSurface(s.get());
}

Glyph make_glyph(TTF_Font* face, char32_t cp) {
    Glyph g;
    g.face_ascent = TTF_FontAscent(face);
    g.face_descent = TTF_FontHeight(face) - g.face_ascent;
    int minx = 0, maxx = 0, miny = 0, maxy = 0;
    if (TTF_GlyphMetrics32(face, cp, &minx, &maxx, &miny, &maxy, &g.advance) != 0) return g;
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
        if (!is_invisible(cp)) g = make_glyph(font.face_for(cp), cp);
        it = cache.glyphs.emplace(cp, std::move(g)).first;
    }
    if (cp < cache.ascii.size()) cache.ascii[cp] = &it->second;
    return it->second;
}

// A laid-out text: its glyphs are in the cache's `placed`, at pen columns
// that start `left` columns from the text's left edge, on the baseline
// `above` rows from its top.
struct Layout {
    int left = 0, above = 0;
    TextSize size;
};

// The text's box (see TextSize): the glyphs' boxes and the pen's path, and
// the primary face's line and that of every face drawing a glyph.
Layout lay_out(Font& font, Font::Cache& cache, std::string_view text) {
    cache.placed.clear();
    if (!font.ok() || text.empty()) return {};
    const int primary_ascent = TTF_FontAscent(font.primary());
    int above = primary_ascent, below = TTF_FontHeight(font.primary()) - primary_ascent;
    int min_x = 0, max_x = 0;
    int pen = 0;
    for_each_shown(text, [&](char32_t cp) {
        const Glyph& g = glyph_for(font, cache, cp);
        if (!g.visible) return;
        cache.placed.push_back({&g, pen});
        min_x = std::min(min_x, pen + g.box_left);
        max_x = std::max(max_x, pen + g.box_right);
        above = std::max({above, g.face_ascent, -g.box_top});
        below = std::max({below, g.face_descent, g.box_bottom});
        pen += g.advance;
    });
    max_x = std::max(max_x, pen);
    if (max_x - min_x <= 0) {
        cache.placed.clear();
        return {};
    }
    return {-min_x, above, {max_x - min_x, above + below}};
}

// The text just laid out in the cache, drawn with its top-left at (x, y):
// each glyph's coverage, padding included (it blends nothing), inside the
// text's box and the clip.
void draw_layout(SDL_Surface* target, const Font::Cache& cache, const Layout& layout, Color color,
                 int x, int y) {
    if (!target || layout.size.w == 0) return;
    const SDL_Rect& clip = target->clip_rect;
    const Rect area = intersection(Rect{x, y, layout.size.w, layout.size.h},
                                   Rect{clip.x, clip.y, clip.w, clip.h});
    if (area.w <= 0 || area.h <= 0) return;
    const CoverageBlend blend(target, color);
    const int pen_x = x + layout.left, baseline = y + layout.above;
    for (const Placed& p : cache.placed) {
        const Glyph& g = *p.glyph;
        const Rect ink{pen_x + p.x + g.ink_x, baseline + g.ink_y, g.stride, g.ink_h};
        const Rect part = intersection(ink, area);
        if (g.ink_w == 0 || part.w <= 0 || part.h <= 0) continue;
        blend(g.coverage.data() + (part.y - ink.y) * g.stride + (part.x - ink.x), g.stride, part);
    }
}

int placed(int at, int size, Anchor anchor) {
    return anchor == Anchor::centre ? at - floor_div(size, 2) : at;
}

}  // namespace

Font::Font(std::string file, int point_size, bool bold)
    : file_(std::move(file)),
      point_size_(point_size),
      bold_(bold),
      cache_(std::make_unique<Cache>()) {
    primary_ = open_face(file_, point_size_, bold_);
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
            if (fresh) it->second = open_face(file, point_size_, bold_);
            if (it->second && TTF_GlyphIsProvided32(it->second, cp) != 0) face = it->second;
        }
    }
    face_by_code_point_.emplace(cp, face);
    return face;
}

TextSize text_size(Font& font, std::string_view text) {
    return lay_out(font, *font.cache_, text).size;
}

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
