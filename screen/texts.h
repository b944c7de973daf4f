// Texts that the screen regions derive from the application state: how a
// path, a date, a size or typed input is shown. Pure functions, so the exact
// wording can be checked without drawing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Top bar: the whole path below 50 characters, else "…" and the last 48.
// Characters are counted as base/utf8.h reads them, as they are drawn.
std::string path_label(const std::string& path);

// The date and the time ("HH:MM") of a date-time text YYYY-MM-DD_HH-MM.
struct DateTimeTexts {
    std::string date, time;
};
DateTimeTexts split_date_time(const std::string& dt_str);
// Card: "YYYY-MM-DD   HH:MM" from the date-time text.
std::string card_date_time(const std::string& dt_str);
// Card: kilobytes with one decimal, ties to even, then " KB".
std::string card_size_text(std::uint64_t size);

// Details: kilobytes with two decimals, ties to even, and the byte count.
std::string details_size_text(std::uint64_t size);

// Overlay: white space (category Zs, bidi WS, B or S), then double quotes,
// then single quotes removed from both ends, each kind once.
std::string trim_typed_path(std::string_view text);
// Overlay: clipboard text without its ill-formed parts (each would draw as
// one U+FFFD) and with NULs trimmed from both ends.
std::string clean_pasted_text(std::string_view raw);
// Overlay: whole below 68 characters, else "…" and the last 66.
std::string shown_path_text(std::string_view text);
