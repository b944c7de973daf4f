// Font lookup through fontconfig: a family name to a font file, and a font
// file that holds a given character for text the main font cannot show.
#pragma once

#include <string>

// The file of the best match for family (bold or regular). fontconfig falls
// back to its default sans for an unknown family; when nothing matches at
// all, a known default path is returned. Asked once per family and weight.
std::string find_font_file(const std::string& family, bool bold);

// The font file fontconfig ranks first for code point cp among those with a
// glyph for it, or "" when none has one. The first call prepares the
// weight's pattern; each call after that costs well under a millisecond, and
// a character asked again costs a look-up in the answers kept.
std::string find_font_file_for_char(char32_t cp, bool bold);
