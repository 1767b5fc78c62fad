// Locale-free number reading.
#include "shell/number.h"

#include <locale.h>
#include <stdlib.h>

#include <bit>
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

// Powers of ten that a float holds exactly, and the integers it holds exactly.
const float float_powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr std::uint64_t float_exact_limit = std::uint64_t{1} << 24;

// The common plain number: digits with an optional point, at most 22
// decimals, the digits making an integer of at most 2^53, followed by a blank
// or the end. Integers and short decimals convert in single precision
// (below). Otherwise one exact integer divided by one exact power of ten gives the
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
    // An integer converts with one rounding; so does the quotient of two
    // floats that hold the digits and the power of ten exactly.
    if (decimals == 0) {
        result = static_cast<float>(static_cast<std::int64_t>(digits));
        return text;
    }
    if (digits <= float_exact_limit && decimals <= 10) {
        result = static_cast<float>(digits) / float_powers[decimals];
        return text;
    }
    double wide = static_cast<double>(digits) / exact_powers[decimals];
    std::uint64_t bits;
    std::memcpy(&bits, &wide, sizeof bits);
    // The 29 bits that the float drops: next to exactly half is too close to call.
    const std::uint64_t dropped = bits & 0x1FFFFFFFu;
    if (dropped >= 0x0FFFFFFFu && dropped <= 0x10000001u) return nullptr;
    result = static_cast<float>(wide);
    return text;
}

static_assert(std::endian::native == std::endian::little, "digit groups are read little-endian");

constexpr std::uint64_t every_byte(std::uint8_t byte) {
    return 0x0101010101010101ull * byte;
}

// The eight bytes at text with '0' taken out of each: digits become 0 to 9.
std::uint64_t eight_bytes(const char* text) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text, sizeof bytes);
    return bytes ^ every_byte('0');
}

// How many of the eight bytes (as eight_bytes gives them) are digits,
// counted from the first; 8 when all are.
int digit_run(std::uint64_t bytes) {
    // A byte above 9 gets its high bit set by the addition; one that had it
    // set keeps it. The mask keeps the addition inside each byte.
    const std::uint64_t other =
        (((bytes & every_byte(0x7F)) + every_byte(0x76)) | bytes) & every_byte(0x80);
    return other == 0 ? 8 : std::countr_zero(other) / 8;
}

// The value of eight digits (as eight_bytes gives them), the first in the
// lowest byte: pairs, then fours, then all eight, each step one multiply.
std::uint32_t eight_digit_value(std::uint64_t v) {
    v = (v * (10 * 256 + 1)) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;
    return static_cast<std::uint32_t>(((v & 0x0000FFFF0000FFFFull) * (10000ull << 32 | 1)) >> 32);
}

// The first count bytes (0 to 7) of the eight.
std::uint64_t first_bytes(std::uint64_t bytes, int count) {
    return bytes & ((std::uint64_t{1} << (8 * count)) - 1);
}

// scan_float_padded, kept inline so that a chain of numbers keeps its
// constants in registers.
[[gnu::always_inline]] inline const char* scan_padded(const char* text, float& value) {
    while (is_space(*text))
        ++text;
    const char* p = text;
    const bool negative = *p == '-';
    p += negative;
    const std::uint64_t whole_bytes = eight_bytes(p);
    const int whole = digit_run(whole_bytes);
    if (whole == 8) return scan_float(text, value);
    // The digits before and after the point side by side, at most eight.
    std::uint64_t packed = first_bytes(whole_bytes, whole);
    p += whole;
    int decimals = 0;
    if (*p == '.') {
        const std::uint64_t fraction_bytes = eight_bytes(++p);
        decimals = digit_run(fraction_bytes);
        if (decimals == 8 || whole + decimals > 8) return scan_float(text, value);
        packed |= first_bytes(fraction_bytes, decimals) << (8 * whole);
        p += decimals;
    }
    const int count = whole + decimals;
    if (count == 0 || (*p != '\0' && !is_space(*p))) return scan_float(text, value);
    // Moved up behind leading zeros, so that the last digit is the last byte.
    const std::uint32_t digits = eight_digit_value(packed << (8 * (8 - count)));
    float result;
    if (decimals == 0) {
        result = static_cast<float>(digits);
    } else if (digits <= float_exact_limit) {
        result = static_cast<float>(digits) / float_powers[decimals];
    } else {
        return scan_float(text, value);
    }
    value = negative ? -result : result;
    return p;
}

}  // namespace

const char* scan_float_padded(const char* text, float& value) {
    return scan_padded(text, value);
}

const char* scan_floats_padded(const char* text, float* const* values, int count) {
    for (int n = 0; n < count && text != nullptr; ++n)
        text = scan_padded(text, *values[n]);
    return text;
}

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
