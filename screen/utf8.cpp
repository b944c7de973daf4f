// Code points are found by walking forward from a known start. Cuts at the
// end of a text (the overlay's input can hold a pasted megabyte) start that
// walk a few bytes before the part they keep, at a byte that surely starts a
// code point, so their cost does not grow with the text.
#include "screen/utf8.h"

namespace {

bool is_continuation(std::string_view s, std::size_t i) {
    return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// A byte that is not a continuation byte is never inside an earlier
// sequence, and neither is one with three continuation bytes before it: no
// sequence is longer than four bytes, and a continuation byte starts none.
bool surely_starts(std::string_view s, std::size_t i) {
    return i == 0 || !is_continuation(s, i) ||
           (i >= 3 && is_continuation(s, i - 1) && is_continuation(s, i - 2) &&
            is_continuation(s, i - 3));
}

// Where the last n code points of s begin; 0 when s has no more than n.
std::size_t start_of_last(std::string_view s, std::size_t n) {
    if (n == 0) return s.size();
    // Every code point takes at most four bytes, so the last n lie in the
    // last 4n bytes.
    std::size_t from = s.size() > 4 * n ? s.size() - 4 * n : 0;
    while (!surely_starts(s, from)) --from;
    std::size_t count = 0;
    for (std::size_t i = from; i < s.size(); i += code_point_length(s, i)) ++count;
    if (count <= n) return from;
    for (std::size_t skip = count - n; skip > 0; --skip) from += code_point_length(s, from);
    return from;
}

}  // namespace

std::size_t code_point_length(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3
                    : lead >= 0xC2 ? 2 : 1;
    if (lead > 0xF4) len = 1;
    if (i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k)
        if (!is_continuation(s, i + k)) return 1;
    return len;
}

bool fewer_code_points_than(std::string_view s, std::size_t n) {
    if (s.size() >= 4 * n) return false;  // at most four bytes each
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += code_point_length(s, i)) ++count;
    return count < n;
}

std::string last_code_points(std::string_view s, std::size_t n) {
    return std::string(s.substr(start_of_last(s, n)));
}

std::string drop_last_code_point(std::string_view s) {
    return s.empty() ? std::string() : std::string(s.substr(0, start_of_last(s, 1)));
}
