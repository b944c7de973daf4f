// Text drawing: a Font is a TrueType face opened at a point size, plus the
// fallback faces fontconfig finds for characters the face lacks. Texts are
// rendered anew on each call; only the opened faces are kept.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/draw.h"

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const;
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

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

private:
    std::string file_;
    int point_size_;
    bool bold_;
    TTF_Font* primary_ = nullptr;
    std::map<std::string, TTF_Font*> fallback_faces_;  // by file
    std::map<char32_t, TTF_Font*> face_by_code_point_;
};

// Renders text (UTF-8, any bytes) in one colour on a transparent background.
// Returns null for text that draws nothing (empty).
SurfacePtr render_text(Font& font, std::string_view text, Color color);

// Renders and draws text with its top-left corner at (x, y). Returns its
// rendered size through w and h when given.
void draw_text(SDL_Surface* target, Font& font, std::string_view text, Color color, int x, int y,
               int* w = nullptr, int* h = nullptr);

// Blits a rendered text with its top-left corner at (x, y).
void blit_text(SDL_Surface* target, SDL_Surface* rendered, int x, int y);
