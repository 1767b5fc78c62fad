// Locale-free number reading.
#include "shell/number.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vt {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the text at p, of at least count characters before end, spells
// word (lower case) in any case.
bool spells(const char* p, const char* end, const char* word, std::size_t count) {
    if (static_cast<std::size_t>(end - p) < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if ((p[i] | 0x20) != word[i]) return false;
    }
    return true;
}

// For a hexadecimal number that from_chars found beyond the float range
// (digits after "0x", up to end): whether it is too large (else too small).
// Its binary exponent is known to a few units, which is plenty there.
bool hex_is_large(const char* p, const char* end) {
    long scale = 0;
    while (p != end && *p == '0')
        ++p;
    while (p != end && is_hex_digit(*p)) {
        ++p;
        scale += 4;
    }
    if (p != end && *p == '.') {
        ++p;
        if (scale == 0) {
            while (p != end && *p == '0') {
                ++p;
                scale -= 4;
            }
        }
        while (p != end && is_hex_digit(*p))
            ++p;
    }
    long exponent = 0;
    bool negative = false;
    if (p != end && (*p == 'p' || *p == 'P')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != end && is_digit(*p); ++p) {
            if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
        }
    }
    return scale + (negative ? -exponent : exponent) > 0;
}

// A hexadecimal number, its digits at p (after "0x"); null when none.
const char* scan_hex(const char* p, const char* end, float& result) {
    auto [last, error] = std::from_chars(p, end, result, std::chars_format::hex);
    if (error == std::errc::result_out_of_range) {
        result = hex_is_large(p, end) ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (error != std::errc()) {
        return nullptr;
    }
    return last;
}

// The unsigned number at p; null when none. "nan" stops before a
// parenthesis, as scanf's "%f" does.
const char* scan_unsigned(const char* p, const char* end, float& result) {
    if (p == end) return nullptr;
    if (is_digit(*p) || *p == '.') {
        if (p[0] == '0' && end - p > 2 && (p[1] | 0x20) == 'x' &&
            (is_hex_digit(p[2]) || (p[2] == '.' && end - p > 3 && is_hex_digit(p[3])))) {
            return scan_hex(p + 2, end, result);
        }
        // Values beyond the float range come as infinity or zero, as from
        // strtof; newer versions of the library tell so in the error.
        auto [last, error] =
            fast_float::from_chars(p, end, result, fast_float::chars_format::general);
        if (error != std::errc() && error != std::errc::result_out_of_range) return nullptr;
        return last;
    }
    if (spells(p, end, "inf", 3)) {
        result = std::numeric_limits<float>::infinity();
        return p + (spells(p + 3, end, "inity", 5) ? 8 : 3);
    }
    if (spells(p, end, "nan", 3)) {
        result = std::numeric_limits<float>::quiet_NaN();
        return p + 3;
    }
    return nullptr;
}

const char* scan_one(const char* text, const char* end, float& value) {
    while (text != end && is_space(*text))
        ++text;
    bool negative = false;
    if (text != end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    float result;
    const char* last = scan_unsigned(text, end, result);
    if (last == nullptr) return nullptr;
    value = negative ? -result : result;
    return last;
}

// The rest of a line, one number after the other.
const char* scan_chain(const char* text, const char* end, float* values, int count) {
    for (int n = 0; n < count && text != nullptr; ++n)
        text = scan_one(text, end, values[n]);
    return text;
}

#if defined(__x86_64__)

// Reading a whole line with wide vector instructions, on processors that
// have them.
//
// A window of 64 bytes is classified at once into bit masks, one bit per
// byte: where words begin and end, where points and signs are, and which
// bytes no plain number holds there. A plain number is [sign]digits[.digits]
// of at most fifteen bytes after the sign; one shuffle gathers its digits,
// three multiply-adds give their value, and a division in float (up to
// seven digits) or fast_float's conversion turns that into the float. The first other word, and the
// rest of the line with it, go number by number.

constexpr int window_size = 64;

constexpr int longest_plain = 15;  // bytes after the sign

// The shuffle that gathers the digits of a plain number into sixteen bytes,
// the last digit in the last byte and zeros before the first; by the offsets
// of the point and of the last byte from the first digit (a point past the
// last byte means none: offset 15 for a number of at most fifteen bytes),
// and the number of decimals.
struct Gathering {
    alignas(16) std::uint8_t lanes[16][16][16];
    std::uint8_t decimals[16][16];
};

constexpr Gathering make_gathering() {
    Gathering table{};
    for (int point = 0; point < 16; ++point) {
        for (int last = 0; last < 16; ++last) {
            const bool has_point = point <= last;
            const int count = last + 1 - (has_point ? 1 : 0);
            table.decimals[point][last] = static_cast<std::uint8_t>(has_point ? last - point : 0);
            for (int lane = 0; lane < 16; ++lane) {
                const int digit = lane - (16 - count);
                table.lanes[point][last][lane] =
                    digit < 0 ? 0x80  // a zero byte
                              : static_cast<std::uint8_t>(digit + (has_point && digit >= point));
            }
        }
    }
    return table;
}

constexpr Gathering gathering = make_gathering();

const float float_powers_of_ten[8] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

struct Window {
    std::uint64_t starts;  // first bytes of words
    std::uint64_t ends;    // last bytes of words that end inside the window
    std::uint64_t point;
    std::uint64_t sign;      // signs at the start of a word
    std::uint64_t terminal;  // any bit: the terminator is in the window
    int first_odd;           // the first byte that no plain number holds there; 64 for none
};

[[gnu::target("avx2,bmi")]] inline std::uint64_t high_bits(__m256i x, int k) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(x))} << (32 * k);
}

[[gnu::target("avx2,bmi")]] Window classify(const char* p) {
    // A blank is the byte that this table gives for its low four bits.
    const __m256i blanks =
        _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1,
                         ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1);
    std::uint64_t blank = 0, zero = 0, digit = 0, point = 0, signs = 0;
    for (int k = 0; k < window_size / 32; ++k) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        blank |= high_bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blanks, x), x), k);
        zero |= high_bits(_mm256_cmpeq_epi8(x, _mm256_setzero_si256()), k);
        const __m256i value = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
        digit |=
            high_bits(_mm256_cmpeq_epi8(_mm256_min_epu8(value, _mm256_set1_epi8(9)), value), k);
        point |= high_bits(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('.')), k);
        signs |= high_bits(_mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('-')),
                                           _mm256_cmpeq_epi8(x, _mm256_set1_epi8('+'))),
                           k);
    }
    // Everything from the terminator on counts as blank. A window begins at
    // the start of the line or of a word; a word that reaches the last byte
    // may go on, and is not taken as ended.
    const std::uint64_t word = ~(blank | (0 - (zero & (0 - zero))));
    const std::uint64_t starts = word & (~word << 1 | 1);
    const std::uint64_t ends = word & ~(word >> 1);
    const std::uint64_t sign = signs & starts;
    // A carry from each point runs through the digits after it and stops on
    // the next other byte: a second point of the same word when it is one.
    const std::uint64_t after_digits = (digit + (point << 1)) & ~digit;
    const std::uint64_t odd = (word & ~(digit | point | sign)) | (after_digits & point) |
                              // "-", "." and "-." hold no digit.
                              (sign & ends) | (point & ends & ~(digit << 1));
    return Window{
        starts, ends & ~(std::uint64_t{1} << 63), point, sign, zero, std::countr_zero(odd)};
}

[[gnu::target("avx2,bmi")]] const char* scan_line(const char* text, const char* end, float* values,
                                                  int count) {
    const __m128i zero_digit = _mm_set1_epi8('0');
    const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
    const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
    const __m128i ten_thousands = _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1);
    const char* p = text;
    int n = 0;
    for (;;) {
        const Window window = classify(p);
        std::uint64_t starts = window.starts;
        std::uint64_t ends = window.ends;
        for (;;) {
            if (starts == 0) {
                if (window.terminal != 0) return nullptr;  // only blanks left: no number
                p += window_size;
                break;
            }
            const int start = std::countr_zero(starts);
            if (ends == 0) {
                // The word runs past the window: a new window begins with it.
                if (start == 0) return scan_chain(p, end, values + n, count - n);
                p += start;
                break;
            }
            const int last = std::countr_zero(ends);
            const int negative = static_cast<int>(window.sign >> start & 1);
            const int first = start + negative;
            const int last_offset = last - first;
            if (last >= window.first_odd || last_offset >= longest_plain) {
                return scan_chain(p + start, end, values + n, count - n);
            }
            const int point_offset = std::min(std::countr_zero(window.point >> first), 15);
            const __m128i digits = _mm_shuffle_epi8(
                _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first)),
                             zero_digit),
                _mm_load_si128(
                    reinterpret_cast<const __m128i*>(gathering.lanes[point_offset][last_offset])));
            const __m128i fours = _mm_madd_epi16(_mm_maddubs_epi16(digits, tens), hundreds);
            const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), ten_thousands);
            const std::uint64_t pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
            const std::uint64_t value = (pair & 0xFFFFFFFFu) * 100000000u + (pair >> 32);
            const int decimals = gathering.decimals[point_offset][last_offset];
            // Up to seven digits (below 2^24) and a power of ten, both held
            // exactly by floats, give the correctly rounded quotient;
            // fast_float's conversion does the others, and gives up (a
            // negative power of two) only where it cannot be sure. Choosing by
            // the count of digits, known before their value, keeps a wrong
            // guess of the choice cheap.
            const int digit_count = last_offset + 1 - (point_offset <= last_offset ? 1 : 0);
            float magnitude;
            if (digit_count <= 7) {
                magnitude = static_cast<float>(value) / float_powers_of_ten[decimals];
            } else {
                const fast_float::adjusted_mantissa binary =
                    fast_float::compute_float<fast_float::binary_format<float>>(-decimals, value);
                if (binary.power2 < 0) return scan_chain(p + start, end, values + n, count - n);
                fast_float::to_float(false, binary, magnitude);
            }
            // '-' is 0x2D, '+' 0x2B: the bit of 2 tells them apart.
            const std::uint32_t minus = negative & ~(static_cast<std::uint8_t>(p[start]) >> 1);
            values[n] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) ^ minus << 31);
            if (++n == count) return p + last + 1;
            starts &= starts - 1;
            ends &= ends - 1;
        }
    }
}

// Decided once, at start-up; the detection is run here as other start-up
// code may come first.
const bool wide_lines = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}();

#endif

}  // namespace

const char* scan_float(const char* text, const char* end, float& value) {
    return scan_one(text, end, value);
}

const char* scan_float(const char* text, float& value) {
    return scan_one(text, text + std::strlen(text), value);
}

const char* scan_floats_padded(const char* text, const char* end, float* values, int count) {
#if defined(__x86_64__)
    if (wide_lines) return scan_line(text, end, values, count);
#endif
    return scan_chain(text, end, values, count);
}

}  // namespace vt
