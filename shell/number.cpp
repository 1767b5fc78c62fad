// Locale-free number reading.
#include "shell/number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstdint>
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

// Powers of ten that a double holds exactly.
const double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common plain number: digits with an optional point, at most 22
// decimals, the digits making an integer of at most 2^53, followed by a blank
// or the end. One exact integer divided by one exact power of ten gives the
// correctly rounded double; it rounds to the correct float unless it lies
// within a unit of the double's last place of a halfway point between two
// floats, which is left to the slow road. Null when the fast road does not serve.
const char* scan_plain(const char* text, float& result) {
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    std::uint64_t digits = 0;
    int count = 0;
    int decimals = 0;
    while (is_digit(*text) && digits <= exact_limit) {
        digits = digits * 10 + static_cast<std::uint64_t>(*text++ - '0');
        ++count;
    }
    if (*text == '.') {
        ++text;
        while (is_digit(*text) && digits <= exact_limit) {
            digits = digits * 10 + static_cast<std::uint64_t>(*text++ - '0');
            ++count;
            ++decimals;
        }
    }
    if (count == 0 || digits > exact_limit || decimals > 22) return nullptr;
    if (*text != '\0' && !is_space(*text)) return nullptr;
    double wide = static_cast<double>(digits) / exact_powers[decimals];
    std::uint64_t bits;
    std::memcpy(&bits, &wide, sizeof bits);
    // The 29 bits that the float drops: next to exactly half is too close to call.
    const std::uint64_t dropped = bits & 0x1FFFFFFFu;
    if (dropped >= 0x0FFFFFFFu && dropped <= 0x10000001u) return nullptr;
    result = static_cast<float>(wide);
    return text;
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
    float result = 0;
    if (const char* end = scan_plain(text, result)) {
        value = negative ? -result : result;
        return end;
    }
    // Bounded by the terminator: find where the characters of a number can end.
    const char* limit = text;
    while (*limit != '\0' && !is_space(*limit))
        ++limit;
    auto [end, error] = std::from_chars(text, limit, result, std::chars_format::general);
    if (error == std::errc::result_out_of_range) return scan_with_c_locale(start, value);
    if (error != std::errc()) return nullptr;
    // from_chars takes "1." only as "1" and then stops; scanf consumes the dot.
    if (*end == '.' && end > text && is_digit(end[-1])) ++end;
    value = negative ? -result : result;
    return end;
}

}  // namespace vt
