// Texts the program prints, as the tests expect them.
#include "support/program_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vt {

// Builds the console text the tests compare against, and checks the whole output of a load with
// it. That output is split into a fixed head, ending in the counter's first "\r  0%", and a fixed
// tail, starting with the counter's erasure. What lies between differs with how often the counter
// was printed, so it is checked for form and order instead of being compared. No state is kept
// between calls.
std::string banner() {
    const std::string rule = "---------------------------------------------------------\n";
    return "Varnetide v4.0\n" + rule + "A viewer for polygon models, made by the Varnetide team\n" +
           "Release date   : Dec 27 1995 (386+/DOS)\n" + rule;
}

std::string fatal(const std::string& message) {
    return "\n\nError: " + message + "\n\n";
}

std::string statistics(long triangles, long quads, const char* minima, const char* maxima) {
    // The bounding box counts as quadrilaterals: 3 triangles and 1 quadrilateral print as 3 and 7,
    // 10 faces in total, making 3 + 2 * 7 = 17 triangles.
    quads += 6;
    char text[512];
    std::snprintf(text, sizeof text,
                  "\n3-vertex faces : %7ld\n4-vertex faces : %7ld\n"
                  "Total faces    : %7ld (makes %ld triangles)\n\n"
                  "Minima in xyz  : (%s)\nMaxima in xyz  : (%s)\n",
                  triangles, quads, triangles + quads, triangles + 2 * quads, minima, maxima);
    return text;
}

namespace {

// What the percent counter prints between "\r  0%" and "\r    \r": pieces
// "\r%3d%\r" of rising percentages up to 100.
bool counter_is_sound(const std::string& middle) {
    // An empty middle passes, for a load that goes from 0 straight to the erasure.
    if (middle.size() % 6 != 0) return false;
    int last = 0;
    for (std::size_t at = 0; at < middle.size(); at += 6) {
        const std::string piece = middle.substr(at, 6);
        if (piece[0] != '\r' || piece[4] != '%' || piece[5] != '\r') return false;
        const int percent = std::atoi(piece.c_str() + 1);
        char expected[8];
        std::snprintf(expected, sizeof expected, "\r%3d%%\r", percent);
        // Formatting the number again catches what atoi lets through: "\r 07%\r" reads as 7 but
        // should be "\r  7%\r". As last starts at 0, a second 0 fails, and so does a repeated
        // value.
        if (piece != expected || percent <= last || percent > 100) return false;
        last = percent;
    }
    return true;
}

}  // namespace

void expect_load_output(const RunResult& result, const std::string& name,
                        const std::string& statistics, const std::string& sizing) {
    EXPECT_EQ(result.code, 0) << name;
    const std::string head = banner() + sizing + "Loading file   : " + name + " ...\n\r  0%";
    const std::string tail = "\r    \r" + statistics + "End\n\n";
    // Both ends must match before the middle is cut out, since its length is computed from theirs.
    // A failed ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(result.out.starts_with(head)) << name << "\n" << result.out;
    ASSERT_TRUE(result.out.ends_with(tail)) << name << "\n" << result.out;
    const std::string middle =
        result.out.substr(head.size(), result.out.size() - head.size() - tail.size());
    EXPECT_TRUE(counter_is_sound(middle)) << name << "\n" << result.out;
}

std::string as_text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace vt
