// Text drawing: a Font is a TrueType face opened at a point size, plus the
// fallback faces fontconfig finds for characters the face lacks. Each
// character's glyph is rendered once per font and kept as a coverage mask; a
// text is laid out from those glyphs and blended straight onto the target.
// Text is UTF-8 read as base/utf8.h reads it: any bytes draw, an ill-formed
// part as one U+FFFD.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "screen/draw.h"

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

class Font;

// The box a drawn text takes: from its top-left corner, as wide as its pen
// moves or its glyphs reach, whichever is more, and as tall as the line of
// its faces (ascent and descent on one baseline) or its glyphs, whichever is
// more. Its ink lies inside. 0 × 0 for a text that draws nothing.
struct TextSize {
    int w = 0, h = 0;
    bool operator==(const TextSize&) const = default;
};

// The size text takes when drawn, without drawing it.
TextSize text_size(Font& font, std::string_view text);

// Draws text in one colour with its top-left corner at (x, y), inside the
// target's clip rectangle: each glyph's coverage blended in the colour, one
// glyph after the other. Returns its size through w and h when given.
void draw_text(SDL_Surface* target, Font& font, std::string_view text, Color color, int x, int y,
               int* w = nullptr, int* h = nullptr);

// How a text lies against the point it is drawn at: its left (top) edge
// there, or its middle there, half its width (height) rounded down before it.
enum class Anchor { start, centre };

// Draws text placed against (x, y) as the anchors say, laying it out once;
// returns its size.
TextSize draw_text_at(SDL_Surface* target, Font& font, std::string_view text, Color color, int x,
                      int y, Anchor horizontal, Anchor vertical);

class Font {
public:
    // Opens the face in `file` at `point_size`; bold asks for the bold style
    // when the file itself is not bold. A face that fails to open leaves the
    // font unusable (ok() false) and every text draws as nothing.
    Font(std::string file, int point_size, bool bold);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    bool ok() const { return primary_ != nullptr; }
    const std::string& file() const { return file_; }
    int point_size() const { return point_size_; }
    TTF_Font* primary() const { return primary_; }

    // The face that draws code point cp: the primary one when it has the
    // glyph, else a fallback, else the primary one (its missing-glyph mark).
    TTF_Font* face_for(char32_t cp);

    // The glyphs, and the scratch space texts are laid out in (defined in
    // screen/text.cpp).
    struct Cache;

private:
    friend TextSize text_size(Font&, std::string_view);
    friend void draw_text(SDL_Surface*, Font&, std::string_view, Color, int, int, int*, int*);
    friend TextSize draw_text_at(SDL_Surface*, Font&, std::string_view, Color, int, int, Anchor,
                                 Anchor);

    std::string file_;
    int point_size_;
    bool bold_;
    TTF_Font* primary_ = nullptr;
    std::map<std::string, TTF_Font*> fallback_faces_;  // by file
    std::map<char32_t, TTF_Font*> face_by_code_point_;
    std::unique_ptr<Cache> cache_;
};
