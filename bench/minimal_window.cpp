// The floor for "redraw everything every frame": an 800 × 600 window whose
// surface is filled and presented 60 times a second, and nothing else. It
// shows its surface the way the tool does (no OpenGL framebuffer) and holds
// its rate the same way, by sleeping to the next frame's deadline, so that
// scripts/idle-cost.sh can state the tool's start-up and CPU at rest as
// ratios against it. Escape or closing the window ends it.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int, char**) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("Minimal SDL window", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, 800, 600, 0);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface) {
        std::fprintf(stderr, "no window surface: %s\n", SDL_GetError());
        return 1;
    }
    const Uint32 fill = SDL_MapRGB(surface->format, 25, 25, 35);
    const auto frame = std::chrono::nanoseconds(1'000'000'000 / 60);
    auto deadline = std::chrono::steady_clock::now();
    for (bool running = true; running;) {
        for (SDL_Event e; SDL_PollEvent(&e);)
            if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE))
                running = false;
        SDL_FillRect(surface, nullptr, fill);
        SDL_UpdateWindowSurface(window);
        deadline += frame;
        const auto now = std::chrono::steady_clock::now();
        if (now < deadline) std::this_thread::sleep_for(deadline - now);
        else deadline = now;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
