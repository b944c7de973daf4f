// UTF-8 as the tool reads every text: the preview's lines, the texts it
// draws, the overlay's typed and pasted input and the paths it shows. Any
// bytes at all are a text. A text is read as a row of characters, each
// either a well-formed sequence or a maximal ill-formed subpart (Unicode's
// recommended practice for U+FFFD): the longest start of a well-formed
// sequence found at that byte, at least one byte, shown as one U+FFFD.
//
//   lead byte   bytes   allowed second byte   a bad or missing later byte
//   00..7F        1     -                     -
//   C2..DF        2     80..BF                ends the ill-formed part
//   E0            3     A0..BF (no overlong)  before it
//   E1..EC EE EF  3     80..BF
//   ED            3     80..9F (no surrogate)
//   F0            4     90..BF (no overlong)
//   F1..F3        4     80..BF
//   F4            4     80..8F (to U+10FFFF)
//   80..C1 F5..FF       one ill-formed byte on its own
//
// Counting, cutting and dropping go by the same characters, so a length is
// the number of characters drawn and a cut falls between two of them. A cut
// keeps the bytes of the characters it keeps, ill-formed ones included (a
// file name is any bytes): each still draws as its one U+FFFD, since the
// characters of a cut read alike on their own and inside the whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One character of a text: the code point of a well-formed sequence, or
// U+FFFD for an ill-formed part, and the bytes it takes (1 to 4).
struct Utf8Char {
    char32_t code_point;
    int length;
    bool well_formed;
};

// The character that starts at byte i (i < s.size()), where a character
// starts: after an earlier one, or at 0.
Utf8Char utf8_non_ascii_at(std::string_view s, std::size_t i);  // s[i] >= 0x80
inline Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1, true};
    return utf8_non_ascii_at(s, i);
}

// The number of characters of s.
std::size_t utf8_count(std::string_view s);
// Whether s has fewer than n characters; looks at no more than 4n bytes.
bool utf8_fewer_than(std::string_view s, std::size_t n);
// The first n characters of s (all of s when it has fewer).
std::string_view utf8_first(std::string_view s, std::size_t n);
// The last n characters of s (all of s when it has fewer); looks at no more
// than about 4n bytes, however long s is.
std::string_view utf8_last(std::string_view s, std::size_t n);
// s without its last character; empty stays empty.
std::string_view utf8_drop_last(std::string_view s);

// The first max_chars characters of s as well-formed UTF-8: each ill-formed
// part replaced by U+FFFD.
std::string utf8_replacing_ill_formed(std::string_view s, std::size_t max_chars = std::string::npos);
// The well-formed characters of s; the ill-formed parts dropped.
std::string utf8_dropping_ill_formed(std::string_view s);
