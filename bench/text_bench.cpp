// Text drawing on its own: a line of code and a status message (with
// fallback symbols) drawn onto an 800 × 600 window-format surface, and
// measured; and the fontconfig lookup of a character the main font lacks.
// Glyphs are cached after the first use, so each drawing benchmark times the
// steady state a frame sees.
#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/fonts.h"
#include "screen/text.h"

namespace {

constexpr const char* CODE_LINE = "def handler_12(event):  # keeps the preview busy";
constexpr const char* STATUS = "\u2713  Loaded v999_2026-12-16_10-00  \u2192  zephlorin.pyw";

// SDL_ttf, a window-format surface and the tool's body and preview fonts.
class TextBench {
public:
    TextBench() {
        TTF_Init();
        screen_ = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_RGB888);
        medium_ = std::make_unique<Font>(find_font_file("arial", false), 14, false);
        mono_ = std::make_unique<Font>(find_font_file("consolas", false), 11, false);
    }
    ~TextBench() {
        medium_.reset();
        mono_.reset();
        SDL_FreeSurface(screen_);
        TTF_Quit();
    }
    SDL_Surface* screen() { return screen_; }
    Font& medium() { return *medium_; }
    Font& mono() { return *mono_; }

private:
    SDL_Surface* screen_ = nullptr;
    std::unique_ptr<Font> medium_, mono_;
};

TextBench& fixture() {
    static TextBench bench;
    return bench;
}

void BM_DrawCodeLine(benchmark::State& state) {
    TextBench& f = fixture();
    for (auto _ : state) draw_text(f.screen(), f.mono(), CODE_LINE, Color{200, 200, 210}, 300, 200);
}
BENCHMARK(BM_DrawCodeLine);

void BM_DrawStatusWithSymbols(benchmark::State& state) {
    TextBench& f = fixture();
    for (auto _ : state) draw_text(f.screen(), f.medium(), STATUS, Color{80, 200, 120}, 300, 560);
}
BENCHMARK(BM_DrawStatusWithSymbols);

void BM_TextSize(benchmark::State& state) {
    TextBench& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(text_size(f.medium(), STATUS));
}
BENCHMARK(BM_TextSize);

// The first lookup of a character: each pass asks for one not asked before
// (the answers are kept, so a character asked again costs a map look-up).
void BM_FallbackFontLookup(benchmark::State& state) {
    find_font_file_for_char(U'\u2713', false);  // the one-time setup, outside the timing
    char32_t cp = 0x2600;
    for (auto _ : state) benchmark::DoNotOptimize(find_font_file_for_char(cp++, false));
}
BENCHMARK(BM_FallbackFontLookup)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
