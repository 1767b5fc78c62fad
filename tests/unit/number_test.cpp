// Locale-free number reading against the C library's conversion.
#include <gtest/gtest.h>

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
