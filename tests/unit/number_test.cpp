// Number reading: the forms "%f" reads, and lines read at once against a
// chain of single numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "shell/number.h"

namespace vt {
namespace {

std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(ScanFloat, ReadsTheFormsOfPercentF) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* text;
        float value;
        int length;  // characters read, leading blanks included
    };
    const Case cases[] = {
        {"0", 0.0f, 1},
        {"-0", -0.0f, 2},
        {"+2.5", 2.5f, 4},
        {" \t\n\v\f\r-0.5x", -0.5f, 10},
        {"1.", 1.0f, 2},
        {".5", 0.5f, 2},
        {"0.1", 0.1f, 3},
        {"16777217", 16777216.0f, 8},
        {"12345678901234567890123", 12345678901234567890123.0f, 23},
        // Exactly half way between 1 and the next float: to even; just above: up.
        {"1.000000059604644775390625", 1.0f, 26},
        {"1.000000059604644775390626", 1.00000012f, 26},
        {"2e3", 2000.0f, 3},
        {"1.5e", 1.5f, 3},  // the longest prefix that is a number
        {"1.5e+", 1.5f, 3},
        {"1.5E-x", 1.5f, 3},
        {"1.2.3", 1.2f, 3},
        {"7 8", 7.0f, 1},
        {"3.4028235e38", 3.4028235e38f, 12},
        {"3.4028236e38", inf, 12},
        {"-1e39", -inf, 5},
        {"1e99999999999999999999", inf, 22},
        {"1.4e-45", 1.4e-45f, 7},
        {"1e-46", 0.0f, 5},
        {"-1e-99999", -0.0f, 9},
        {"0x1.8p1", 3.0f, 7},
        {"0X1P-149", 1.4e-45f, 8},
        {"0x1p-150", 0.0f, 8},  // half the least subnormal: to even
        {"0x1.000002p-150", 1.4e-45f, 15},
        {"0x1p128", inf, 7},
        {"-0x0.00001p150", -inf, 14},
        // Out of range both: leading zeros after the point count against the
        // exponent, and the exponent's own digits against the digits before it.
        {"0x0.000000000000000000000000000000000000001p+5", 0.0f, 46},
        {"0x100000000000000000000000000000000000000p-20", inf, 45},
        {"0x.8", 0.5f, 4},
        {"0x1p", 1.0f, 3},
        {"0x", 0.0f, 1},
        {"0xg", 0.0f, 1},
        {"inf", inf, 3},
        {"-Infinity", -inf, 9},
        {"INFINITE", inf, 3},
        {"infin", inf, 3},
        {"nan", nan, 3},
        {"-NaN", -nan, 4},
        {"+nan()", nan, 4},
        {"nan(123)", nan, 3},  // scanf stops before the parenthesis
    };
    for (const Case& c : cases) {
        float value = -12345.0f;
        const char* end = scan_float(c.text, value);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(end - c.text, c.length) << c.text;
        EXPECT_EQ(bits_of(value), bits_of(c.value)) << c.text << ": " << value;
    }
}

TEST(ScanFloat, NoNumberLeavesTheValue) {
    for (const char* text :
         {"", "   ", "x1", "-", ".", "-.", "+ 1", "e5", "-.e1", "--5", "+-5", "in", "na", "(nan)",
          "\x01"
          "5"}) {
        float value = 42;
        EXPECT_EQ(scan_float(text, value), nullptr) << text;
        EXPECT_EQ(value, 42) << text;
    }
}

TEST(ScanFloat, EndsAtTheGivenEndOrAnEarlierTerminator) {
    const char text[] =
        "123 4\0"
        "56";
    float value = 0;
    EXPECT_EQ(scan_float(text, text + 2, value), text + 2);
    EXPECT_EQ(value, 12);
    const char* end = text + sizeof text - 1;
    EXPECT_EQ(scan_float(text + 3, end, value), text + 5);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(scan_float(text + 5, end, value), nullptr);
    EXPECT_EQ(scan_float(text, text, value), nullptr);
}

// A line of numbers read in one call gives what a chain of scan_float calls
// gives: the same values, the same entries left untouched, the same end. The
// lines mix words the line reader takes itself (plain numbers of up to 15
// bytes after the sign) with words it leaves to single reading, put at every
// offset of its 64-byte windows, with long blank runs and terminators inside
// the line; digits, not terminators, follow the terminator.
TEST(ScanFloat, LineReadingAgreesWithAChainOfSingleNumbers) {
    std::mt19937 random(64);
    const char* const words[] = {
        // Plain numbers.
        "0", "-0", "7", "-7.54528", "12345678", "-1234.567", ".5", "-.5", "5.", "99999999.",
        "00001.0", "1.0000001", "16777217.5", "1677721.7", "3.14159265", "-123.456789",
        "260.000000", "+3", "123456789012345", "12345678901234.", "-.00000000000001",
        "9007199254740993", "1234567890123456", "1.00000005960464477539", "0.30000001192092896",
        // Others.
        ".", "-", "+", "-.", "1e5", "1.2.3", "5-3", "x", "0x10", "inf", "nan(1)", "-1.5e-3",
        "1234567890123456789012345678901234567890123456789012345678901234567", "7,5", "--1"};
    const int plain_words = 25;
    for (int i = 0; i < 40000; ++i) {
        std::string line;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int w = 0; w < count; ++w) {
            const int blanks = random() % 8 == 0 ? static_cast<int>(random() % 70) : 1;
            for (int b = 0; b < blanks; ++b)
                line += " \t\n\v\f\r"[random() % 4 == 0 ? random() % 6 : 0];
            const int pick = random() % 10 == 0 ? static_cast<int>(random() % std::size(words))
                                                : static_cast<int>(random() % plain_words);
            line += words[pick];
        }
        if (random() % 20 == 0) line[random() % line.size()] = '\0';
        line += std::string(random() % 3, ' ');
        std::string padded = line + '\0';
        for (std::size_t k = 0; k < number_padding; ++k)
            padded += static_cast<char>('0' + random() % 10);

        float chained[9];
        float together[9];
        for (int k = 0; k < 9; ++k)
            chained[k] = together[k] = -100.0f - static_cast<float>(k);
        const char* text = line.c_str();
        const char* const line_end = text + line.size();
        for (int k = 0; k < 9 && text != nullptr; ++k)
            text = scan_float(text, line_end, chained[k]);
        const char* end =
            scan_floats_padded(padded.c_str(), padded.c_str() + line.size(), together, 9);
        ASSERT_EQ(end == nullptr, text == nullptr) << line;
        if (text != nullptr) {
            EXPECT_EQ(end - padded.c_str(), text - line.c_str()) << line;
        }
        ASSERT_EQ(std::memcmp(chained, together, sizeof chained), 0) << line;
    }
}

}  // namespace
}  // namespace vt
