// The full-window dimming of the path overlay next to its anchor, one
// SDL_FillRect of the whole 800 × 600 surface in the window's pixel format,
// each on its own and the two taken in turns for their ratio.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include "app/constants.h"
#include "bench_support.h"
#include "screen/draw.h"

namespace {

struct WindowSurface {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, WIN_W, WIN_H, 32, SDL_PIXELFORMAT_RGB888);
    ~WindowSurface() { SDL_FreeSurface(s); }
};

void BM_FillRectWholeWindow(benchmark::State& state) {
    WindowSurface w;
    const Uint32 pixel = SDL_MapRGB(w.s->format, COL_BG.r, COL_BG.g, COL_BG.b);
    time_each_pass(state, [&] { SDL_FillRect(w.s, nullptr, pixel); });
}
BENCHMARK(BM_FillRectWholeWindow)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The target: the dimming against SDL_FillRect, taken in turns.
void BM_DimWholeWindow(benchmark::State& state) {
    WindowSurface w;
    const Uint32 pixel = SDL_MapRGB(w.s->format, COL_BG.r, COL_BG.g, COL_BG.b);
    SDL_FillRect(w.s, nullptr, pixel);
    time_in_turns(
        state, "dim", [&] { blend_rect(w.s, Color{0, 0, 0}, 180, Rect{0, 0, WIN_W, WIN_H}); },
        "fillrect", [&] { SDL_FillRect(w.s, nullptr, pixel); });
}
BENCHMARK(BM_DimWholeWindow)->Iterations(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
