// Locale-free number reading.
#include "shell/number.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/pages.h"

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

// The rest of a line, one number after the other.
const char* scan_chain(const char* text, float* values, int count) {
    for (int n = 0; n < count && text != nullptr; ++n)
        text = scan_padded(text, values[n]);
    return text;
}

#if defined(__x86_64__)

// Reading a whole line with wide vector instructions, on processors that
// have them.
//
// A window of 64 bytes is classified at once into bit masks, one bit per
// byte: where words begin and end, where points and signs are, and which
// bytes no plain number holds there. A plain number is [-]digits[.digits]
// with one to eight digits; each converts on its own, without a pass over its
// bytes: one shuffle gathers its digits, two multiply-adds give their value.
// The first other word, and the rest of the line with it, go number by number.

constexpr int window_size = 64;
constexpr int most_digits = 8;

// The shuffle that gathers the digits of a plain number into its first eight
// bytes, the last digit in the eighth and zeros before the first, and the
// number of decimals; by the offsets of the point and of the last byte from
// the first digit. A point past the last byte means none.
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
            std::uint8_t* lanes = table.lanes[point][last];
            for (int lane = 0; lane < 16; ++lane) {
                const int digit = lane - (most_digits - count);
                if (lane >= most_digits || digit < 0) {
                    lanes[lane] = 0x80;  // a zero byte
                } else {
                    lanes[lane] =
                        static_cast<std::uint8_t>(digit + (has_point && digit >= point ? 1 : 0));
                }
            }
        }
    }
    return table;
}

constexpr Gathering gathering = make_gathering();

// Digit values from this bound on are left to the slow road, by the number
// of decimals: with decimals, only those of which the quotient of two floats
// that hold both exactly is the correctly rounded number. Past eight
// decimals, every value.
constexpr std::uint32_t value_bound[16] = {
    ~0u,
    float_exact_limit + 1,
    float_exact_limit + 1,
    float_exact_limit + 1,
    float_exact_limit + 1,
    float_exact_limit + 1,
    float_exact_limit + 1,
    float_exact_limit + 1,
    float_exact_limit + 1,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
};

const float signs[2] = {1.0f, -1.0f};

// The words of a window: where they begin and end.
struct Words {
    std::uint64_t starts;    // first bytes of words
    std::uint64_t ends;      // last bytes of words that end inside the window
    std::uint64_t word;      // bytes of words
    std::uint64_t terminal;  // any bit: the terminator is in the window
};

// What a word must hold to be converted here.
struct Figures {
    std::uint64_t point;
    std::uint64_t minus;
    int first_odd;  // the first byte that no plain number holds there; 64 for none
};

// One bit per byte of the 32: its high bit.
[[gnu::target("avx2")]] inline std::uint64_t lane_bits(__m256i lanes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

[[gnu::target("avx2,bmi,bmi2")]] Words find_words(const char* p) {
    // A blank is the byte that this table gives for its low four bits.
    const __m256i blanks =
        _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1,
                         ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1);
    std::uint64_t blank = 0, terminal = 0;
    for (int k = 0; k < window_size / 32; ++k) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const int shift = 32 * k;
        blank |= lane_bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blanks, x), x)) << shift;
        terminal |= lane_bits(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())) << shift;
    }
    // Everything from the terminator on counts as blank.
    blank |= 0 - (terminal & (0 - terminal));
    const std::uint64_t word = ~blank;
    // A window begins at the start of the line or of a word. A word that
    // reaches the last byte may go on: it is not taken as ended.
    return Words{word & (blank << 1 | 1), word & (blank >> 1), word, terminal};
}

[[gnu::target("avx2,bmi,bmi2")]] Figures find_figures(const char* p, const Words& words) {
    const __m256i zero_digit = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i point_byte = _mm256_set1_epi8('.');
    const __m256i minus_byte = _mm256_set1_epi8('-');
    std::uint64_t digit = 0, point = 0, minus = 0;
    for (int k = 0; k < window_size / 32; ++k) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const int shift = 32 * k;
        const __m256i digit_value = _mm256_sub_epi8(x, zero_digit);
        digit |= lane_bits(_mm256_cmpeq_epi8(_mm256_min_epu8(digit_value, nine), digit_value))
                 << shift;
        point |= lane_bits(_mm256_cmpeq_epi8(x, point_byte)) << shift;
        minus |= lane_bits(_mm256_cmpeq_epi8(x, minus_byte)) << shift;
    }
    // A carry from each point runs through the digits after it and stops on
    // the next other byte: a second point of the same word when it is one.
    const std::uint64_t after_digits = (digit + (point << 1)) & ~digit;
    const std::uint64_t sign = minus & words.starts;
    const std::uint64_t odd = (words.word & ~(digit | point | sign)) | (after_digits & point) |
                              // "-", "." and "-." hold no digit.
                              (sign & words.ends) | (point & words.ends & ~(digit << 1));
    return Figures{point, minus, std::countr_zero(odd)};
}

// Corners already converted, by their text: in a file of triangles each
// corner is written again by every triangle that has it, the same bytes each
// time. A corner is three plain numbers with the blanks between them, at
// most 32 bytes, kept with zeros behind it (no byte of a line's text is
// zero, so the 32 bytes tell the length too, and a slot never filled matches
// nothing). The memo is direct-mapped by a hash of the text. Its content
// never changes a result, only spares converting again.
constexpr int corner_text = 32;
constexpr int corner_slot_bits = 13;

struct Corner {
    alignas(16) std::uint8_t text[corner_text];
    float value[3];
};

struct CornerMemo {
    Corner entry[1 << corner_slot_bits];
};

// On a huge page of its own where the system offers one, as each corner
// looks at a slot far from the last; else in the program's own storage.
CornerMemo spare_corners;

CornerMemo& take_corner_memo() {
    static_assert(sizeof(CornerMemo) <= huge_page_size);
    if (void* pages = pages_take(huge_page_size)) return *new (pages) CornerMemo();
    return spare_corners;
}

CornerMemo& corners = take_corner_memo();

[[gnu::target("avx2")]] Corner& corner_slot(__m256i text) {
    const __m128i low = _mm256_castsi256_si128(text);
    const std::uint64_t a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    const std::uint64_t b = static_cast<std::uint64_t>(_mm_extract_epi64(low, 1));
    const std::uint64_t mixed = (a * 0x9E3779B97F4A7C15ull ^ b) * 0xC2B2AE3D27D4EB4Full;
    return corners.entry[mixed >> (64 - corner_slot_bits)];
}

[[gnu::target("avx2,bmi,bmi2")]] const char* scan_line_wide(const char* text, float* values,
                                                            int count) {
    const __m128i zero_digit = _mm_set1_epi8('0');
    const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
    const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
    const __m256i byte_order =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    // The number where the next corner begins, and the corner being
    // converted word by word, to be kept once its three numbers are in.
    int next_corner = 0;
    int corner_left = 0;
    __m256i corner_key = _mm256_setzero_si256();
    Corner* corner = nullptr;
    const char* p = text;
    int n = 0;
    while (n < count) {
        const Words words = find_words(p);
        std::uint64_t starts = words.starts;
        std::uint64_t ends = words.ends;
        // What the words hold is looked at only when one is converted: a
        // corner found in the memo needs no more. Words that end before the
        // first odd byte convert here.
        Figures figures{0, 0, -1};
        for (;;) {
            if (starts == 0) {
                if (words.terminal != 0) return nullptr;  // only blanks left: no number
                p += window_size;
                break;
            }
            const int start = std::countr_zero(starts);
            if (ends == 0) {
                // The word runs past the window: a new window begins with it.
                if (start == 0) return scan_chain(p, values + n, count - n);
                p += start;
                break;
            }
            const int last = std::countr_zero(ends);
            // Three plain words in a row are a corner whose text may have come
            // before.
            if (n == next_corner && n + 3 <= count) {
                next_corner += 3;
                const std::uint64_t third_ends = (ends & (ends - 1)) & ((ends & (ends - 1)) - 1);
                const int third_last = std::countr_zero(third_ends);
                const int length = third_last + 1 - start;
                if (third_ends != 0 && length <= corner_text) {
                    corner_key = _mm256_and_si256(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + start)),
                        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(length)), byte_order));
                    corner = &corner_slot(corner_key);
                    const __m256i kept =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(corner->text));
                    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(corner_key, kept)) == -1) {
                        std::memcpy(values + n, corner->value, sizeof corner->value);
                        n += 3;
                        if (n == count) return p + third_last + 1;
                        starts &= starts - 1;
                        starts &= starts - 1;
                        starts &= starts - 1;
                        ends = third_ends & (third_ends - 1);
                        continue;
                    }
                    corner_left = 3;
                }
            }
            if (figures.first_odd < 0) figures = find_figures(p, words);
            if (last >= figures.first_odd) return scan_chain(p + start, values + n, count - n);
            const int negative = static_cast<int>(figures.minus >> start & 1);
            const int first = start + negative;
            const int last_offset = last - first;
            const int point_offset = std::min(std::countr_zero(figures.point >> first), 15);
            // At most eight digits, besides the point.
            if (last_offset - (point_offset <= last_offset ? 1 : 0) >= most_digits) {
                return scan_chain(p + start, values + n, count - n);
            }
            const __m128i digits = _mm_shuffle_epi8(
                _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first)),
                             zero_digit),
                _mm_load_si128(
                    reinterpret_cast<const __m128i*>(gathering.lanes[point_offset][last_offset])));
            const __m128i fours = _mm_madd_epi16(_mm_maddubs_epi16(digits, tens), hundreds);
            const std::uint64_t pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(fours));
            const std::uint32_t value =
                static_cast<std::uint32_t>(pair) * 10000u + static_cast<std::uint32_t>(pair >> 32);
            const int decimals = gathering.decimals[point_offset][last_offset];
            if (value >= value_bound[decimals]) {
                return scan_chain(p + start, values + n, count - n);
            }
            // Dividing by 1 when there are no decimals changes nothing, and
            // so does multiplying by plus or minus 1 but the sign.
            values[n++] = static_cast<float>(value) / float_powers[decimals] * signs[negative];
            if (corner_left != 0 && --corner_left == 0) {
                // The corner's three numbers, kept for its text.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(corner->text), corner_key);
                std::memcpy(corner->value, values + n - 3, sizeof corner->value);
            }
            if (n == count) return p + last + 1;
            starts &= starts - 1;
            ends &= ends - 1;
        }
    }
    return p;
}

// Decided once, at start-up; the detection is run here as other start-up
// code may come first.
const bool wide_lines_offered = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}();

bool wide_lines = wide_lines_offered;

#endif

}  // namespace

const char* scan_float_padded(const char* text, float& value) {
    return scan_padded(text, value);
}

void number_reset() {
#if defined(__x86_64__)
    std::memset(&corners, 0, sizeof corners);
    wide_lines = wide_lines_offered;
#endif
}

void number_read_lines_wide(bool on) {
#if defined(__x86_64__)
    wide_lines = on && wide_lines_offered;
#else
    (void)on;
#endif
}

const char* scan_floats_padded(const char* text, float* values, int count) {
#if defined(__x86_64__)
    if (wide_lines) return scan_line_wide(text, values, count);
#endif
    return scan_chain(text, values, count);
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
