// Text rules of the path overlay, exposed for tests.
#pragma once

#include <string>
#include <string_view>

// White space (category Zs, bidi WS, B or S), then double quotes, then single
// quotes removed from both ends, each kind once.
std::string trim_typed_path(std::string_view text);
// Clipboard text with invalid UTF-8 dropped and NULs trimmed from both ends.
std::string clean_pasted_text(std::string_view raw);
// The text as the input box shows it: whole below 68 code points, else "…"
// and the last 66.
std::string shown_path_text(std::string_view text);
