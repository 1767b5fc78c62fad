// The number reader against the C library's strtof on random text: every
// value bit for bit, and where the number ends.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "shell/number.h"

namespace vt {
namespace {

using Random = std::mt19937_64;

int pick(Random& random, int count) {
    return static_cast<int>(random() % static_cast<unsigned>(count));
}

std::string digits(Random& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>('0' + pick(random, 10));
    return text;
}

// A positive finite float of random bits: every binade alike, subnormals included.
float random_float(Random& random) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random() % 0x7F800000u);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string printed(const char* format, int precision, double value) {
    char text[256];
    std::snprintf(text, sizeof text, format, precision, value);
    return text;
}

// A decimal of one to 60 digits with a point anywhere or none, and now and
// then an exponent: short and long digit runs.
std::string random_decimal(Random& random) {
    const int length = random() % 4 == 0 ? 10 + pick(random, 51) : 1 + pick(random, 9);
    std::string text = digits(random, length);
    if (random() % 4 != 0) text.insert(static_cast<std::size_t>(pick(random, length + 1)), ".");
    if (random() % 3 == 0) {
        text += "eE"[pick(random, 2)];
        text += std::string("  +-").substr(static_cast<std::size_t>(pick(random, 3)) + 1, 1);
        text += std::to_string(pick(random, random() % 2 ? 50 : 400));
    }
    return text;
}

// A float, the point half way to its neighbour above, or that point moved by
// a unit of its last printed digit, printed exactly or cut short: the cases
// that decide the rounding, subnormals and the largest floats among them.
std::string near_half_way(Random& random) {
    const float largest = std::numeric_limits<float>::max();
    const float low =
        random() % 8 == 0 ? largest * static_cast<float>(pick(random, 2)) : random_float(random);
    // The neighbour above the largest float is 2^128, where the range ends.
    const double high =
        low == largest ? 0x1p128 : std::nextafter(low, std::numeric_limits<float>::infinity());
    double value = low;
    if (random() % 4 != 0) value = (low + high) / 2;  // exact in double
    // 112 significant digits hold every such point exactly.
    std::string text = printed("%.*e", 111, value);
    const std::size_t exponent = text.find('e');
    std::string mantissa = text.substr(0, exponent);
    const std::string rest = text.substr(exponent);
    switch (pick(random, 4)) {
        case 0:  // exact
            break;
        case 1:  // cut short
            mantissa.resize(static_cast<std::size_t>(3 + pick(random, 20)));
            break;
        case 2:  // one more in the last place
        case 3: {
            std::size_t last = mantissa.find_last_not_of('0');
            if (last == std::string::npos || mantissa[last] == '.') break;
            char& digit = mantissa[last];
            if (pick(random, 2) == 0 && digit != '9')
                ++digit;
            else if (digit != '0')
                --digit;
            break;
        }
    }
    return mantissa + rest;
}

// The same as plain numbers without an exponent, the model files' numbers,
// from 2^21 (where floats are an eighth apart) to 2^51: the point half way to
// the next float, or a unit more or less in its last digit.
std::string plain_half_way(Random& random) {
    const float low = std::ldexp(1.0f + static_cast<float>(pick(random, 1 << 23)) * 0x1p-23f,
                                 21 + pick(random, 30));
    const double half =
        (low + static_cast<double>(std::nextafter(low, std::numeric_limits<float>::infinity()))) /
        2;
    std::string text = printed("%.*f", 3, half);  // exact: an eighth needs three decimals
    if (random() % 2) text.erase(text.find_last_not_of("0.") + 1);
    char& digit = text.back();
    if (random() % 3 == 0 && digit != '9') ++digit;
    if (random() % 3 == 0 && digit != '0') --digit;
    return text;
}

// Values near the ends of the float range, and exponents far beyond them.
std::string range_end(Random& random) {
    switch (pick(random, 4)) {
        case 0:
            return printed("%.*e", 1 + pick(random, 12),
                           std::ldexp(1.0 + pick(random, 1000) / 1000.0, 120 + pick(random, 16)));
        case 1:
            return printed("%.*e", 1 + pick(random, 12),
                           std::ldexp(1.0 + pick(random, 1000) / 1000.0, -155 + pick(random, 30)));
        case 2:
            return digits(random, 1 + pick(random, 3)) + "e" + (random() % 2 ? "-" : "") +
                   digits(random, 2 + pick(random, 20));
        default:
            return "0." + std::string(static_cast<std::size_t>(pick(random, 60)), '0') +
                   digits(random, 1 + pick(random, 12)) + "e" + std::to_string(pick(random, 90));
    }
}

std::string random_hexadecimal(Random& random) {
    const char* const hex = "0123456789abcdefABCDEF";
    std::string text = random() % 2 ? "0x" : "0X";
    for (int n = pick(random, 14); n > 0; --n)
        text += hex[pick(random, 22)];
    if (random() % 2) {
        text += '.';
        for (int n = pick(random, 14); n > 0; --n)
            text += hex[pick(random, 22)];
    }
    if (random() % 3 != 0) {
        text += "pP"[pick(random, 2)];
        text += std::string(" +-").substr(static_cast<std::size_t>(pick(random, 3)), 1);
        text += std::to_string(pick(random, random() % 2 ? 160 : 100000));
    }
    return text;
}

// Infinity and not-a-number in any case, whole, cut short or followed by
// what might continue them.
std::string random_special(Random& random) {
    const char* const words[] = {"inf",  "infinity", "infinit", "nan", "nan()",    "nan(12ab_)",
                                 "nan(", "nan(1 2)", "in",      "na",  "infinityy"};
    std::string text = words[pick(random, static_cast<int>(std::size(words)))];
    for (char& c : text) {
        if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Random words of the characters numbers are made of, and some others.
std::string malformed(Random& random) {
    const char* const alphabet = "0123456789..eE++--xXpPaAfFiInNtTyY()_, \t\x01";
    const int size = static_cast<int>(std::strlen(alphabet));
    std::string text;
    for (int n = 1 + pick(random, 10); n > 0; --n)
        text += alphabet[pick(random, size)];
    return text;
}

std::string random_number_text(Random& random) {
    std::string text;
    if (random() % 4 == 0)
        text.append(static_cast<std::size_t>(pick(random, 3)), " \t\n"[pick(random, 3)]);
    const char* const signs[] = {"",  "",  "",  "",  "",  "",  "",  "",  "",   "-",
                                 "-", "-", "-", "-", "-", "-", "+", "+", "--", "- "};
    text += signs[pick(random, 20)];
    switch (pick(random, 16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            text += random_decimal(random);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            text += near_half_way(random);
            break;
        case 9:
            text += plain_half_way(random);
            break;
        case 10:
            text += range_end(random);
            break;
        case 11:
        case 12:
            text += random_hexadecimal(random);
            break;
        case 13:
            text += random_special(random);
            break;
        default:
            text += malformed(random);
            break;
    }
    const char* const tails[] = {"", "", "", " 5", "x", "e", "e+", "E-x", ".", ".5", "p3", "(1)"};
    text += tails[pick(random, 12)];
    return text;
}

// What "%f" makes of the text: strtof in the C locale, but for "nan", which
// ends before a parenthesis as scanf reads it. The length is 0 when no
// number converts.
struct Reading {
    float value;
    std::ptrdiff_t length;
};

Reading percent_f(const std::string& text) {
    std::size_t p = text.find_first_not_of(" \t\n\v\f\r");
    if (p == std::string::npos) p = text.size();
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    const bool nan = text.size() >= p + 3 && (text[p] | 0x20) == 'n' &&
                     (text[p + 1] | 0x20) == 'a' && (text[p + 2] | 0x20) == 'n';
    const std::string read = nan ? text.substr(0, p + 3) : text;
    char* end = nullptr;
    const float value = std::strtof(read.c_str(), &end);
    return Reading{value, end - read.c_str()};
}

// Whether the reading of the text agrees with what "%f" reads; reports where not.
bool agrees(const std::string& text, const Reading& expected, const char* end, float value,
            const char* how) {
    if (expected.length == 0) {
        EXPECT_EQ(end, nullptr) << how << " \"" << text << '"';
        EXPECT_EQ(value, -12345.0f) << how << " \"" << text << '"';
        return end == nullptr && value == -12345.0f;
    }
    const std::ptrdiff_t length = end == nullptr ? 0 : end - text.c_str();
    std::uint32_t got, want;
    std::memcpy(&got, &value, sizeof got);
    std::memcpy(&want, &expected.value, sizeof want);
    EXPECT_EQ(length, expected.length) << how << " \"" << text << '"';
    EXPECT_EQ(got, want) << how << " \"" << text << "\": " << value << " instead of "
                         << expected.value;
    return length == expected.length && got == want;
}

// Each text is read alone and as a line of one number (with the room the
// line reader needs behind it).
TEST(ScanFloatAgainstStrtof, RandomText) {
    Random random(2024);
    int mismatches = 0;
    std::string padded;
    for (int i = 0; i < 300000 && mismatches < 10; ++i) {
        const std::string text = random_number_text(random);
        const Reading expected = percent_f(text);
        float value = -12345.0f;
        const char* end = scan_float(text.c_str(), value);
        mismatches += !agrees(text, expected, end, value, "alone");

        padded.assign(text.c_str(), text.size() + 1);
        padded.append(number_padding, '7');
        value = -12345.0f;
        end = scan_floats_padded(padded.c_str(), padded.c_str() + text.size(), &value, 1);
        if (end != nullptr) end = text.c_str() + (end - padded.c_str());
        mismatches += !agrees(text, expected, end, value, "in a line");
    }
}

}  // namespace
}  // namespace vt
