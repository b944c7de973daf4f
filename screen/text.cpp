// Text rendering with per-character font fallback. A text's bytes are decoded
// into the characters to show, the characters are grouped into runs that one
// face can draw, each run is rendered anti-aliased by SDL_ttf, and the runs are
// laid side by side on one transparent surface with their baselines on one row.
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

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/fonts.h"

void SurfaceDeleter::operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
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

TTF_Font* open_face(const std::string& file, int point_size, bool bold) {
    TTF_Font* face = TTF_OpenFont(file.c_str(), point_size);
    if (face && bold && !face_is_bold(face)) TTF_SetFontStyle(face, TTF_STYLE_BOLD);
    return face;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point at s[i] and advances i. An ill-formed sequence
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut
// short) gives U+FFFD for its longest valid-looking prefix, as Unicode
// recommends, so a single bad byte never swallows the characters after it.
char32_t decode_one(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return REPLACEMENT;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= s.size()) return REPLACEMENT;
        const auto c = static_cast<unsigned char>(s[i]);
        if (!is_continuation(c) || (k == 0 && (c < lo || c > hi))) return REPLACEMENT;
        cp = (cp << 6) | (c & 0x3F);
        ++i;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// What a decoded character shows as. Control characters have no glyph and
// NUL would end the string SDL_ttf reads, so C0 controls and DEL show as
// their Control Pictures (NUL as ␀, a line break as ␊, DEL as ␡) and C1
// controls as U+FFFD. A tab is handled by the caller.
char32_t shown_as(char32_t cp) {
    if (cp < 0x20) return 0x2400 + cp;
    if (cp == 0x7F) return 0x2421;
    if (cp >= 0x80 && cp <= 0x9F) return REPLACEMENT;
    return cp;
}

// A stretch of text that one face draws.
struct Run {
    TTF_Font* face;
    std::string utf8;
};

// Splits text into runs by face. A tab becomes spaces up to the next multiple
// of TAB_COLUMNS characters from the start of the text.
std::vector<Run> split_runs(Font& font, std::string_view text) {
    std::vector<Run> runs;
    std::size_t column = 0;
    auto add = [&](char32_t cp) {
        TTF_Font* face = font.face_for(cp);
        if (runs.empty() || runs.back().face != face) runs.push_back({face, {}});
        append_utf8(runs.back().utf8, cp);
        ++column;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode_one(text, i);
        if (cp == U'\t') {
            do add(U' '); while (column % TAB_COLUMNS != 0);
        } else {
            add(shown_as(cp));
        }
    }
    return runs;
}

// Rows SDL_ttf added above a run's ascent for glyphs that reach higher than
// the face's ascent: its surface then holds the baseline lower down. Only a
// surface taller than the face's height can have any.
int rows_above_ascent(TTF_Font* face, const Run& run, int surface_h) {
    if (surface_h <= TTF_FontHeight(face)) return 0;
    int top = 0;
    for (std::size_t i = 0; i < run.utf8.size();) {
        int maxy = 0;
        if (TTF_GlyphMetrics32(face, decode_one(run.utf8, i), nullptr, nullptr, nullptr, &maxy,
                               nullptr) == 0)
            top = std::max(top, maxy);
    }
    return std::max(0, top - TTF_FontAscent(face));
}

struct RenderedRun {
    SurfacePtr surface;
    int baseline;  // row of the baseline within surface
};

}  // namespace

Font::Font(std::string file, int point_size, bool bold)
    : file_(std::move(file)), point_size_(point_size), bold_(bold) {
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

SurfacePtr render_text(Font& font, std::string_view text, Color color) {
    if (!font.ok() || text.empty()) return nullptr;
    const SDL_Color fg{static_cast<Uint8>(color.r), static_cast<Uint8>(color.g),
                       static_cast<Uint8>(color.b), 255};
    std::vector<Run> runs = split_runs(font, text);
    // The common case, one run in the primary face, is SDL_ttf's own surface.
    if (runs.size() == 1 && runs[0].face == font.primary())
        return SurfacePtr(TTF_RenderUTF8_Blended(runs[0].face, runs[0].utf8.c_str(), fg));

    // Render every run; a run that draws nothing (zero width) is left out.
    std::vector<RenderedRun> rendered;
    int width = 0;
    int above = TTF_FontAscent(font.primary());
    int below = TTF_FontHeight(font.primary()) - above;
    for (const Run& run : runs) {
        SurfacePtr s(TTF_RenderUTF8_Blended(run.face, run.utf8.c_str(), fg));
        if (!s) continue;
        const int baseline = rows_above_ascent(run.face, run, s->h) + TTF_FontAscent(run.face);
        above = std::max(above, baseline);
        below = std::max(below, s->h - baseline);
        width += s->w;
        rendered.push_back({std::move(s), baseline});
    }
    if (rendered.empty()) return nullptr;

    // Lay the runs side by side, copying their pixels (alpha included) so the
    // result stays a transparent text surface.
    SurfacePtr line(
        SDL_CreateRGBSurfaceWithFormat(0, width, above + below, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!line) return nullptr;
    int x = 0;
    for (RenderedRun& run : rendered) {
        SDL_SetSurfaceBlendMode(run.surface.get(), SDL_BLENDMODE_NONE);
        SDL_Rect at{x, above - run.baseline, run.surface->w, run.surface->h};
        SDL_BlitSurface(run.surface.get(), nullptr, line.get(), &at);
        x += run.surface->w;
    }
    SDL_SetSurfaceBlendMode(line.get(), SDL_BLENDMODE_BLEND);
    return line;
}

void blit_text(SDL_Surface* target, SDL_Surface* rendered, int x, int y) {
    if (!target || !rendered) return;
    SDL_Rect at{x, y, rendered->w, rendered->h};
    SDL_BlitSurface(rendered, nullptr, target, &at);
}

void draw_text(SDL_Surface* target, Font& font, std::string_view text, Color color, int x, int y,
               int* w, int* h) {
    SurfacePtr rendered = render_text(font, text, color);
    if (w) *w = rendered ? rendered->w : 0;
    if (h) *h = rendered ? rendered->h : 0;
    blit_text(target, rendered.get(), x, y);
}
