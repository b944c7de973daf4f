// Button: a rounded fill with a centred label. The frame loop asks clicked()
// for each mouse press, calls update() once a frame to move the hover amount,
// and the owning region calls draw() with the rectangle it last assigned.
#include "screen/button.h"

#include <SDL.h>

#include <algorithm>

#include "screen/text.h"

Button::Button(Rect rect, std::string text, Color base_color, Font* font, Color text_color,
               int radius, int hover_lighten)
    : rect(rect),
      text(std::move(text)),
      base_color(base_color),
      font(font),
      text_color(text_color),
      radius(radius),
      hover_lighten(hover_lighten) {}

// The hover amount covers min(1, 10·dt) of the remaining distance each update:
//
//   dt (s)   from 0, hovered                    note
//   0.02     0.2, 0.36, 0.488, 0.5904           a fifth of the way each time
//   1/60     passes 0.9 on the 13th update
//   >= 0.1   1.0 at once                        lands exactly on the target
//   0        unchanged
//
// The same holds on the way back to 0 once the mouse leaves.
void Button::update(double dt, int mouse_x, int mouse_y) {
    hovered = visible && rect.contains(mouse_x, mouse_y);
    const double target = hovered ? 1.0 : 0.0;
    const double step = std::min(1.0, 10.0 * dt);
    _hover_t += (target - _hover_t) * step;
}

void Button::draw(SDL_Surface* surface) const {
    if (!visible) return;
    const Color lit{std::min(255, base_color.r + hover_lighten),
                    std::min(255, base_color.g + hover_lighten),
                    std::min(255, base_color.b + hover_lighten)};
    draw_rect_rounded(surface, lerp_color(base_color, lit, _hover_t), rect, radius);
    if (!font) return;
    // Centred with every half rounded down; a label wider than the button
    // spills over both sides.
    draw_text_at(surface, *font, text, text_color, rect.x + floor_div(rect.w, 2),
                 rect.y + floor_div(rect.h, 2), Anchor::centre, Anchor::centre);
}

bool Button::clicked(const MousePress& press) const {
    return visible && press.button == 1 && rect.contains(press.x, press.y);
}
