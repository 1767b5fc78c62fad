// Locale-free number reading against the C library's conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "shell/number.h"

namespace vt {
namespace {

// What strtof in the C locale makes of the text: the value and how far it read.
struct Expected {
    float value;
    std::ptrdiff_t length;
};

Expected c_library(const char* text) {
    char* end = nullptr;
    float value = std::strtof(text, &end);
    return Expected{value, end - text};
}

void expect_as_c_library(const std::string& text) {
    Expected expected = c_library(text.c_str());
    float value = -12345.0f;
    const char* end = scan_float(text.c_str(), value);
    ASSERT_NE(end, nullptr) << text;
    EXPECT_EQ(end - text.c_str(), expected.length) << text;
    EXPECT_EQ(std::memcmp(&value, &expected.value, sizeof value), 0)
        << text << ": " << value << " instead of " << expected.value;
}

TEST(ScanFloat, PlainAndSpecialForms) {
    for (const char* text : {"0",
                             "-0",
                             "1",
                             "+2.5",
                             "  -0.163313",
                             "1.",
                             ".5",
                             "12345678901234567",
                             "0.1",
                             "3.4028235e38",
                             "1e-45",
                             "1e39",
                             "-1e-50",
                             "0x1.8p1",
                             "inf",
                             "-Infinity",
                             "nan",
                             "1.5e3x",
                             "7 8",
                             "16777217",
                             "0.30000001192092896",
                             "9007199254740993",
                             "1.00000005960464477539"})
        expect_as_c_library(text);
}

TEST(ScanFloat, NoNumberLeavesTheValue) {
    for (const char* text : {"", "   ", "x1", "-", ".", "+ 1", "e5"}) {
        float value = 42;
        EXPECT_EQ(scan_float(text, value), nullptr) << text;
        EXPECT_EQ(value, 42) << text;
    }
}

TEST(ScanFloat, ManyNumbersAsTheCLibraryReadsThem) {
    // Random floats written with 1 to 12 significant digits and as decimals,
    // so that both the fast road and the exact one are used, halfway cases included.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> magnitude(-8, 8);
    char text[64];
    for (int i = 0; i < 20000; ++i) {
        double value = std::pow(10.0, magnitude(random)) * (i % 2 ? -1 : 1);
        std::snprintf(text, sizeof text, "%.*g", 1 + i % 12, value);
        expect_as_c_library(text);
        std::snprintf(text, sizeof text, "%.*f", i % 10, value);
        expect_as_c_library(text);
    }
    // Exact halfway points between neighbouring floats, and their neighbours.
    for (int i = 0; i < 2000; ++i) {
        float low = static_cast<float>(std::pow(10.0, magnitude(random)));
        float high = std::nextafter(low, 1e30f);
        double half = (static_cast<double>(low) + high) / 2;
        for (double probe : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)}) {
            std::snprintf(text, sizeof text, "%.17g", probe);
            expect_as_c_library(text);
            std::snprintf(text, sizeof text, "%.20f", probe);
            expect_as_c_library(text);
        }
    }
    // Integers of every length, odd ones above 2^24 rounding to even, and
    // decimals of up to 11 places around 2^24 digits.
    std::uniform_int_distribution<int> shift(0, 60);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t whole = random() | std::uint64_t{random()} << 32;
        std::snprintf(text, sizeof text, "%llu",
                      static_cast<unsigned long long>(whole >> shift(random)));
        expect_as_c_library(text);
        const std::uint32_t digits = (1u << 24) - 2000 + random() % 4000;
        std::snprintf(text, sizeof text, "%u", digits);
        const std::size_t length = std::strlen(text);
        const std::size_t point = length - std::min<std::size_t>(length, i % 12);
        std::string decimal = std::string(text, point) + "." + std::string(text + point);
        expect_as_c_library(decimal);
        expect_as_c_library("-" + decimal);
    }
    // Halfway points with few digits, which the fast road must hand on.
    std::uniform_int_distribution<std::uint32_t> large(1u << 24, 1u << 27);
    for (int i = 0; i < 2000; ++i) {
        float low = static_cast<float>(large(random));
        double half = (static_cast<double>(low) + std::nextafter(low, 1e30f)) / 2;
        std::snprintf(text, sizeof text, "%.1f", half);
        expect_as_c_library(text);
    }
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// scan_float_padded on text followed by sixteen bytes of junk past its end
// reads exactly as scan_float does: the same value, the same end, the same
// refusals.
void expect_padded_as_plain(const std::string& text, std::mt19937& random) {
    std::string padded = text;
    padded += '\0';
    for (int i = 0; i < 16; ++i)
        padded += static_cast<char>('0' + random() % 10);
    float plain = -12345.0f;
    float fast = -12345.0f;
    const char* plain_end = scan_float(text.c_str(), plain);
    const char* fast_end = scan_float_padded(padded.c_str(), fast);
    ASSERT_EQ(plain_end == nullptr, fast_end == nullptr) << text;
    if (plain_end != nullptr) {
        EXPECT_EQ(fast_end - padded.c_str(), plain_end - text.c_str()) << text;
    }
    EXPECT_EQ(std::memcmp(&plain, &fast, sizeof plain), 0)
        << text << ": " << fast << " instead of " << plain;
}

TEST(ScanFloat, PaddedReadingAgreesWithPlainReading) {
    std::mt19937 random(16);
    const char* const signs[] = {"", "", "-", "+"};
    const char* const ends[] = {"",  " ", " 5", "\t", "\n", "x", "e5",
                                "e", ".", "-",  "0x", ":",  "/"};
    for (int i = 0; i < 100000; ++i) {
        std::string text(random() % 3, ' ');
        text += signs[random() % 4];
        for (int n = static_cast<int>(random() % 11); n > 0; --n)
            text += static_cast<char>('0' + random() % 10);
        if (random() % 3 != 0) text += '.';
        for (int n = static_cast<int>(random() % 11); n > 0; --n)
            text += static_cast<char>('0' + random() % 10);
        text += ends[random() % 13];
        expect_padded_as_plain(text, random);
    }
    for (const char* text : {"", " ", "-", ".", "-.", "+.5", "0x1p3", "inf", "nan", "16777217.5",
                             "1677721.7", "9999999.9999999", "0.00000001", "-0", "-0.0", "7 8"})
        expect_padded_as_plain(text, random);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// A line of numbers read in one call gives what a chain of scan_float calls
// gives: the same values, the same entries left untouched, the same end. The
// lines mix words the quick road takes with words it leaves to the chain, put
// at every offset of its 64-byte windows, long blank runs, and terminators
// inside the line; junk digits follow the terminator.
TEST(ScanFloat, LineReadingAgreesWithAChainOfSingleNumbers) {
    for (bool wide : {true, false}) {
        number_read_lines_wide(wide);
        std::mt19937 random(64);
        const char* const words[] = {
            "0",
            "-0",
            "7",
            "-7.54528",
            "12345678",
            "-1234.567",
            ".5",
            "-.5",
            "5.",
            "99999999.",
            "00001.0",
            "1.0000001",
            "16777217.5",
            "1677721.7",
            "3.14159265",
            ".",
            "-",
            "+3",
            "1e5",
            "1.2.3",
            "5-3",
            "x",
            "0x10",
            "inf",
            "123456789",
            "-1.5e-3",
            "1234567890123456789012345678901234567890123456789012345678901234567"};
        const int quick_words = 14;
        for (int i = 0; i < 30000; ++i) {
            std::string line;
            const int count = 1 + static_cast<int>(random() % 12);
            for (int w = 0; w < count; ++w) {
                const int blanks = random() % 8 == 0 ? static_cast<int>(random() % 70) : 1;
                for (int b = 0; b < blanks; ++b)
                    line += " \t\n\v\f\r"[random() % 4 == 0 ? random() % 6 : 0];
                const int pick = random() % 10 == 0 ? static_cast<int>(random() % std::size(words))
                                                    : static_cast<int>(random() % quick_words);
                line += words[pick];
            }
            if (random() % 20 == 0) line[random() % line.size()] = '\0';
            line += std::string(random() % 3, ' ');
            std::string padded = line + '\0';
            for (int k = 0; k < 96; ++k)
                padded += static_cast<char>('0' + random() % 10);

            float chained[9];
            float together[9];
            for (int k = 0; k < 9; ++k)
                chained[k] = together[k] = -100.0f - static_cast<float>(k);
            const char* text = line.c_str();
            for (int k = 0; k < 9 && text != nullptr; ++k)
                text = scan_float(text, chained[k]);
            if (i % 1000 == 0) {  // now and then without the corners kept so far
                number_reset();
                number_read_lines_wide(wide);
            }
            const char* end = scan_floats_padded(padded.c_str(), together, 9);
            ASSERT_EQ(end == nullptr, text == nullptr) << line;
            if (text != nullptr) {
                EXPECT_EQ(end - padded.c_str(), text - line.c_str()) << line;
            }
            ASSERT_EQ(std::memcmp(chained, together, sizeof chained), 0)
                << line << (wide ? " (wide)" : "");
        }
    }
    number_reset();
}

}  // namespace
}  // namespace vt
