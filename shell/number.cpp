// Locale-free number reading.
#include "shell/number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>

namespace vt {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The slow road for what from_chars leaves to strtof: hexadecimal numbers,
// values beyond the float range (strtof gives infinity or zero).
const char* scan_with_c_locale(const char* text, float& value) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    float result = strtof_l(text, &end, c_locale);
    if (end == text) return nullptr;
    value = result;
    return end;
}

}  // namespace

const char* scan_float(const char* text, float& value) {
    while (is_space(*text))
        ++text;
    const char* start = text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return scan_with_c_locale(start, value);
    // Bounded by the terminator: find where the characters of a number can end.
    const char* limit = text;
    while (*limit != '\0' && !is_space(*limit))
        ++limit;
    float result = 0;
    auto [end, error] = std::from_chars(text, limit, result, std::chars_format::general);
    if (error == std::errc::result_out_of_range) return scan_with_c_locale(start, value);
    if (error != std::errc()) return nullptr;
    // from_chars takes "1." only as "1" and then stops; scanf consumes the dot.
    if (*end == '.' && end > text && is_digit(end[-1])) ++end;
    value = negative ? -result : result;
    return end;
}

}  // namespace vt
