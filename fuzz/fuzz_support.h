// What the fuzz targets share: a failed check that libFuzzer records as a
// crash, and UTF-8 written out as the table of well-formed byte sequences
// (one row per lead-byte range), independent of the decoders under test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Prints what went wrong and aborts; libFuzzer then saves the input.
[[noreturn]] inline void fuzz_fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

inline void fuzz_check(bool ok, const std::string& what) {
    if (!ok) fuzz_fail(what);
}

// One row of the well-formed sequences: the allowed range of each byte.
struct Utf8Form {
    int len;
    unsigned char lo[4], hi[4];
};

inline constexpr Utf8Form UTF8_FORMS[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// How many bytes of s from i on agree with the start of this form (at most
// its length, fewer where s ends or a byte falls outside the range).
inline int utf8_form_prefix(const Utf8Form& f, std::string_view s, std::size_t i) {
    int k = 0;
    while (k < f.len && i + k < s.size()) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if (b < f.lo[k] || b > f.hi[k]) break;
        ++k;
    }
    return k;
}

// Length of the well-formed sequence at s[i], or, negated, the length of the
// longest start of one (at least 1): the bytes one U+FFFD stands for.
inline int utf8_sequence_at(std::string_view s, std::size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;  // the first row, quickly
    int longest = 1;
    for (const Utf8Form& f : UTF8_FORMS) {
        int k = utf8_form_prefix(f, s, i);
        if (k == f.len) return k;
        if (k > longest) longest = k;
    }
    return -longest;
}

inline bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        int n = utf8_sequence_at(s, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// s with each maximal ill-formed part replaced by one U+FFFD.
inline std::string utf8_with_replacements(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t ascii_end = i;
        while (ascii_end < s.size() && static_cast<unsigned char>(s[ascii_end]) < 0x80) ++ascii_end;
        out.append(s.data() + i, ascii_end - i);
        i = ascii_end;
        if (i == s.size()) break;
        int n = utf8_sequence_at(s, i);
        if (n > 0) {
            out.append(s.data() + i, static_cast<std::size_t>(n));
        } else {
            out.append("\xEF\xBF\xBD");
            n = -n;
        }
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// Bytes shown as C-style escapes, for messages about arbitrary input.
inline std::string escaped(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out.append(buf);
        }
    }
    return out;
}
