// Code-point arithmetic on UTF-8 text for lengths and cuts shown on screen.
// A byte that starts no valid sequence counts as one code point of its own,
// so text from the file system (any bytes) is cut without losing bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length in bytes of the code point that starts at s[i].
std::size_t code_point_length(std::string_view s, std::size_t i);
// Whether s has fewer than n code points; looks at no more than 4n bytes.
bool fewer_code_points_than(std::string_view s, std::size_t n);
// The last n code points (all of s when it has fewer); looks at no more
// than about 4n bytes.
std::string last_code_points(std::string_view s, std::size_t n);
// s without its last code point; empty stays empty.
std::string drop_last_code_point(std::string_view s);
