// A rounded button with a centred label that lightens while the mouse is
// over it and reports primary-button presses inside it.
#pragma once

#include <string>

#include "screen/draw.h"

class Font;
struct SDL_Surface;

// A mouse-button press as the frame loop hands it on.
struct MousePress {
    int button = 0;
    int x = 0, y = 0;
};

inline constexpr Color BUTTON_DEFAULT_TEXT{240, 240, 250};

class Button {
public:
    Button(Rect rect, std::string text, Color base_color, Font* font,
           Color text_color = BUTTON_DEFAULT_TEXT, int radius = 7, int hover_lighten = 35);

    void update(double dt, int mouse_x, int mouse_y);
    void draw(SDL_Surface* surface) const;
    bool clicked(const MousePress& press) const;

    Rect rect;
    std::string text;
    Color base_color;
    Font* font;
    Color text_color;
    int radius;
    int hover_lighten;
    double _hover_t = 0.0;
    bool hovered = false;
    bool visible = true;
};
