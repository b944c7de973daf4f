// Font lookup through fontconfig. A family resolves through fontconfig's own
// match. Every answer is kept for the life of the process, so fontconfig is
// asked once per family and weight and once per character and weight, however
// many fonts (sizes) ask. For a character the main font lacks, fontconfig would sort all of
// its fonts with that character in the pattern, which costs about a
// millisecond per character; instead the fonts that hold the character are
// picked out by their character sets first and only those few are sorted,
// with a pattern prepared once per weight. The winner is the same font: a
// sort with the character ranks exactly those fonts first, and in the same
// order among themselves.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <utility>

namespace {

constexpr const char* DEFAULT_FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

FcPattern* make_pattern(const std::string& family, bool bold) {
    FcPattern* p = FcPatternCreate();
    if (!family.empty())
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

std::string file_of(FcPattern* match) {
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        return reinterpret_cast<const char*>(file);
    return {};
}

bool holds(FcPattern* font, char32_t cp) {
    FcCharSet* charset = nullptr;
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch &&
           FcCharSetHasChar(charset, static_cast<FcChar32>(cp));
}

// The fonts of the current configuration that hold cp, in the
// configuration's own order (which decides ties in a sort).
FcFontSet* fonts_holding(char32_t cp) {
    FcFontSet* holders = FcFontSetCreate();
    for (FcSetName name : {FcSetSystem, FcSetApplication}) {
        FcFontSet* fonts = FcConfigGetFonts(nullptr, name);
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            if (!holds(fonts->fonts[i], cp)) continue;
            FcPatternReference(fonts->fonts[i]);
            FcFontSetAdd(holders, fonts->fonts[i]);
        }
    }
    return holders;
}

// The pattern of a fallback for text of one weight, prepared once.
class FallbackPattern {
public:
    explicit FallbackPattern(bool bold) : pattern_(FcInit() ? make_pattern("", bold) : nullptr) {}
    ~FallbackPattern() {
        if (pattern_) FcPatternDestroy(pattern_);
    }
    FallbackPattern(const FallbackPattern&) = delete;
    FallbackPattern& operator=(const FallbackPattern&) = delete;

    std::string best_file_for(char32_t cp) const {
        if (!pattern_) return {};
        FcFontSet* holders = fonts_holding(cp);
        FcResult result = FcResultNoMatch;
        FcFontSet* sorted =
            FcFontSetSort(nullptr, &holders, 1, pattern_, FcFalse, nullptr, &result);
        std::string file = sorted && sorted->nfont > 0 ? file_of(sorted->fonts[0]) : "";
        if (sorted) FcFontSetDestroy(sorted);
        FcFontSetDestroy(holders);
        return file;
    }

private:
    FcPattern* pattern_;
};

}  // namespace

std::string find_font_file(const std::string& family, bool bold) {
    static std::map<std::pair<std::string, bool>, std::string> found;
    auto [it, fresh] = found.try_emplace({family, bold});
    if (!fresh) return it->second;
    if (!FcInit()) return it->second = DEFAULT_FONT_FILE;
    FcPattern* pattern = make_pattern(family, bold);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file = file_of(match);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return it->second = file.empty() ? DEFAULT_FONT_FILE : file;
}

std::string find_font_file_for_char(char32_t cp, bool bold) {
    static std::map<std::pair<char32_t, bool>, std::string> found;
    auto [it, fresh] = found.try_emplace({cp, bold});
    if (!fresh) return it->second;
    if (bold) {
        static const FallbackPattern heavy(true);
        return it->second = heavy.best_file_for(cp);
    }
    static const FallbackPattern regular(false);
    return it->second = regular.best_file_for(cp);
}
