// The version folder name as a regular expression, for holding the
// hand-written shape check of parse_version_folder to it in tests and
// fuzzing. The tool itself never matches a regular expression, so no file of
// the tool includes this header and the regex engine stays out of it.
#pragma once

#include <regex>

// The whole name: "v", three digits, "_", then the 16-character date-time text.
inline const std::regex& VERSION_RE() {
    static const std::regex re(R"(^v(\d{3})_(\d{4}-\d{2}-\d{2}_\d{2}-\d{2})$)");
    return re;
}
