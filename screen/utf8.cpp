#include "screen/utf8.h"

#include <vector>

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::vector<std::size_t> starts_of(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); i += code_point_length(s, i)) starts.push_back(i);
    return starts;
}

}  // namespace

std::size_t code_point_length(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3
                    : lead >= 0xC2 ? 2 : 1;
    if (lead > 0xF4) len = 1;
    if (i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k)
        if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return 1;
    return len;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += code_point_length(s, i)) ++count;
    return count;
}

std::string last_code_points(std::string_view s, std::size_t n) {
    std::vector<std::size_t> starts = starts_of(s);
    return std::string(n < starts.size() ? s.substr(starts[starts.size() - n]) : s);
}

std::string drop_last_code_point(std::string_view s) {
    std::vector<std::size_t> starts = starts_of(s);
    return starts.empty() ? std::string() : std::string(s.substr(0, starts.back()));
}
