// The decoder reads one character from a byte that starts one and looks at
// no byte past the character's own end, except the one that ends an
// ill-formed part. Characters are found by walking forward from a known
// start; the cuts at the end of a text (the overlay's input can hold a
// pasted megabyte) start that walk a few bytes before the part they keep, at
// a byte that surely starts a character, so their cost does not grow with
// the text.
#include "base/utf8.h"

#include <algorithm>

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// A character of more than one byte starts with a byte from C2 to F4 and
// goes on with continuation bytes only, at most three of them. So a byte
// that is not a continuation byte always starts a character, and so does
// one after three continuation bytes.
bool surely_starts(std::string_view s, std::size_t i) {
    return i == 0 || !is_continuation(byte_at(s, i)) ||
           (i >= 3 && is_continuation(byte_at(s, i - 1)) && is_continuation(byte_at(s, i - 2)) &&
            is_continuation(byte_at(s, i - 3)));
}

// Where the last n characters of s begin; 0 when s has no more than n.
std::size_t start_of_last(std::string_view s, std::size_t n) {
    if (n == 0) return s.size();
    // Every character takes at most four bytes: the last n lie in the last 4n.
    std::size_t from = n > s.size() / 4 ? 0 : s.size() - 4 * n;
    while (!surely_starts(s, from)) --from;
    std::size_t count = 0;
    for (std::size_t i = from; i < s.size(); i += utf8_char_at(s, i).length) ++count;
    for (; count > n; --count) from += utf8_char_at(s, from).length;
    return from;
}

}  // namespace

Utf8Char utf8_non_ascii_at(std::string_view s, std::size_t i) {
    constexpr Utf8Char ILL_FORMED_BYTE{REPLACEMENT_CHARACTER, 1, false};
    const unsigned char lead = byte_at(s, i);
    int length = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return ILL_FORMED_BYTE;
    }
    for (int k = 1; k < length; ++k, lo = 0x80, hi = 0xBF) {
        const std::size_t at = i + static_cast<std::size_t>(k);
        if (at >= s.size()) return {REPLACEMENT_CHARACTER, k, false};
        const unsigned char b = byte_at(s, at);
        if (b < lo || b > hi) return {REPLACEMENT_CHARACTER, k, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length, true};
}

std::size_t utf8_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += utf8_char_at(s, i).length) ++count;
    return count;
}

bool utf8_fewer_than(std::string_view s, std::size_t n) {
    if (n <= s.size() / 4) return false;  // at most four bytes each
    return utf8_count(s) < n;
}

std::string_view utf8_first(std::string_view s, std::size_t n) {
    std::size_t end = 0;
    for (; end < s.size() && n > 0; --n) end += utf8_char_at(s, end).length;
    return s.substr(0, end);
}

std::string_view utf8_last(std::string_view s, std::size_t n) { return s.substr(start_of_last(s, n)); }

std::string_view utf8_drop_last(std::string_view s) { return s.substr(0, start_of_last(s, 1)); }

std::string utf8_replacing_ill_formed(std::string_view s, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(s.size(), max_chars));
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size() && chars < max_chars;) {
        // A run of ASCII is copied whole.
        std::size_t run = i;
        while (run < s.size() && run - i < max_chars - chars && byte_at(s, run) < 0x80) ++run;
        out.append(s.substr(i, run - i));
        chars += run - i;
        i = run;
        if (i == s.size() || chars == max_chars) break;
        const Utf8Char c = utf8_non_ascii_at(s, i);
        if (c.well_formed) out.append(s.substr(i, static_cast<std::size_t>(c.length)));
        else out.append("\xEF\xBF\xBD");
        i += static_cast<std::size_t>(c.length);
        ++chars;
    }
    return out;
}

std::string utf8_dropping_ill_formed(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_char_at(s, i);
        if (c.well_formed) out.append(s.substr(i, static_cast<std::size_t>(c.length)));
        i += static_cast<std::size_t>(c.length);
    }
    return out;
}
