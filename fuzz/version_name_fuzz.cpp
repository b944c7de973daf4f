// Fuzz target: version folder names. The parser checks a name's shape by
// hand, without the regex engine, so every input is also matched against
// VERSION_RE() and the two must agree; an accepted name must be rebuilt
// exactly by make_version_folder_name from what the parser returned.
// Start-up checks that every number a version can carry (1..999) survives
// writing and parsing, and the input's first bytes pick one more number and
// date.
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>

#include "fuzz_support.h"
#include "store/version_folders.h"
#include "store/version_pattern.h"

namespace {

bool all_ascii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

int number_at(const std::string& s, std::size_t at, std::size_t len) {
    return std::stoi(s.substr(at, len));
}

// The date and time a YYYY-MM-DD_HH-MM text stands for, as a std::tm.
std::tm tm_from(const std::string& dt) {
    std::tm t{};
    t.tm_year = number_at(dt, 0, 4) - 1900;
    t.tm_mon = number_at(dt, 5, 2) - 1;
    t.tm_mday = number_at(dt, 8, 2);
    t.tm_hour = number_at(dt, 11, 2);
    t.tm_min = number_at(dt, 14, 2);
    t.tm_sec = 59;  // seconds never reach the name
    return t;
}

// Writes the name for (num, t), parses it back and writes it again.
void check_round_trip(int num, const std::tm& t) {
    const std::string name = make_version_folder_name(num, t);
    auto parsed = parse_version_folder(name);
    fuzz_check(parsed.has_value(), "written name not accepted: " + name);
    fuzz_check(parsed->first == num, "number changed in " + name);
    fuzz_check(make_version_folder_name(parsed->first, tm_from(parsed->second)) == name,
               "name not rebuilt from its parts: " + name);
}

std::tm some_date(int year, int mon, int mday, int hour, int min) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const std::tm& t : {some_date(2025, 3, 9, 14, 5), some_date(1999, 12, 31, 23, 59),
                             some_date(2000, 1, 1, 0, 0)})
        for (int num = 1; num <= 999; ++num) check_round_trip(num, t);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);

    auto parsed = parse_version_folder(name);
    std::smatch m;
    const bool matches = std::regex_match(name, m, VERSION_RE());
    fuzz_check(parsed.has_value() == matches,
               "parser and pattern disagree on \"" + escaped(name) + "\"");
    if (parsed) {
        fuzz_check(name.size() == 21 && all_ascii(name), "odd name accepted: " + escaped(name));
        fuzz_check(parsed->first == std::stoi(m[1].str()), "wrong number from " + name);
        fuzz_check(parsed->second == m[2].str(), "wrong date-time text from " + name);
        fuzz_check(make_version_folder_name(parsed->first, tm_from(parsed->second)) == name,
                   "name not rebuilt from its parts: " + name);
    }

    // A number in 1..999 and a date with every field in its calendar range.
    if (size >= 8) {
        int num = 1 + (data[0] | data[1] << 8) % 999;
        check_round_trip(num, some_date((data[2] | data[3] << 8) % 10000, 1 + data[4] % 12,
                                        1 + data[5] % 31, data[6] % 24, data[7] % 60));
    }
    return 0;
}
