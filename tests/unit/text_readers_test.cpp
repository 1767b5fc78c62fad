// The RAW and RAY readers: objects, conversions, long and cut-off lines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shell/number.h"

#include "load_fixture.h"

namespace vt {
namespace {

using TextReadersTest = LoadTest;

const char* const triangle_line = "0 0 0 1 0 0 0 1 0\n";

std::vector<std::int16_t> colours(const std::vector<PolygonCopy>& polygons) {
    std::vector<std::int16_t> out;
    for (const PolygonCopy& p : polygons)
        out.push_back(p.color);
    return out;
}

void expect_corners(const PolygonCopy& polygon, std::vector<Vec3> corners) {
    ASSERT_EQ(polygon.count, static_cast<std::int16_t>(corners.size()));
    for (std::size_t i = 0; i < corners.size(); ++i) {
        EXPECT_TRUE(same_point(polygon.corner[i], corners[i]))
            << "corner " << i << ": " << polygon.corner[i].x << " " << polygon.corner[i].y << " "
            << polygon.corner[i].z;
    }
}

void expect_records(const std::vector<Vec3>& got, const std::vector<Vec3>& corners) {
    ASSERT_EQ(got.size(), corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i)
        EXPECT_TRUE(same_point(got[i], corners[i])) << "corner " << i;
}

TEST_F(TextReadersTest, RawShortLinesSeparateObjects) {
    std::string text = std::string(triangle_line) + "\n" + triangle_line + "\n\n" + triangle_line;
    write_file("o.raw", text);
    EXPECT_EQ(load(path_of("o.raw")), -1);
    EXPECT_EQ(colours(model_polygons()), (std::vector<std::int16_t>{1, 2, 4}));
}

TEST_F(TextReadersTest, RawLineOfFifteenCharactersIsATriangle) {
    // 14 characters separate; 15 hold a triangle whose missing ninth number
    // keeps the staging value (0, from the box).
    write_file("o.raw", "abcdefghijklmn\n0 0 0 1 0 0 0 1\n");
    EXPECT_EQ(load(path_of("o.raw")), -1);
    ASSERT_EQ(model_polygons().size(), 1u);
    EXPECT_EQ(model_polygons()[0].color, 2);
    expect_corners(model_polygons()[0], {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
}

TEST_F(TextReadersTest, RawNumberThatDoesNotConvertKeepsThePreviousTriangles) {
    write_file("o.raw", "1 1 1 2 2 2 3 3 4\n4 4 4 5 x 5 6 6 6\n");
    EXPECT_EQ(load(path_of("o.raw")), -1);
    ASSERT_EQ(model_polygons().size(), 2u);
    expect_corners(model_polygons()[1], {{4, 4, 4}, {5, 2, 2}, {3, 3, 4}});
}

TEST_F(TextReadersTest, RawSwapYZ) {
    // Collinear corners: the triangle is kept, disabled (count and colour 0).
    write_file("s.raw", "0 1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(load(path_of("s.raw")), -1);
    ASSERT_EQ(model_polygons().size(), 1u);
    EXPECT_EQ(model_polygons()[0].count, 0);
    EXPECT_EQ(model_polygons()[0].color, 0);
    expect_records(model_corners(0), {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});

    reload_start();
    viewer_options().swap_yz = 1;
    EXPECT_EQ(load(path_of("s.raw")), -1);
    expect_records(model_corners(0), {{0, 2, 1}, {3, 5, 4}, {6, 8, 7}});
    EXPECT_EQ(console_text(), loading_line(path_of("s.raw")) +
                                  "Swapping Y and Z coordiantes ...\n" +
                                  statistics(1, 0, "0 2 1", "6 8 7"));
}

TEST_F(TextReadersTest, RawLongLinesAreReadWhole) {
    // Blanks before the numbers push them far past 255 characters, and past the
    // 30720-byte stream buffer.
    for (std::size_t blanks : {300u, 40000u}) {
        reload_start();
        write_file("l.raw", std::string(blanks, ' ') + "1 2 3 4 5 6 7 8 9.5\n" + triangle_line);
        EXPECT_EQ(load(path_of("l.raw")), -1) << blanks;
        ASSERT_EQ(model_polygons().size(), 2u) << blanks;
        expect_corners(model_polygons()[0], {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5f}});
    }
}

TEST_F(TextReadersTest, RawLinesConvertAsAChainOfSingleNumbers) {
    // Lines built from a few corners so that the same corner text comes back
    // often, mixed with words the quick roads leave to the slow one: signs,
    // exponents, two points, letters, long digits, tabs, control bytes,
    // several blanks, missing and extra numbers, long lines.
    std::mt19937 random(3);
    const char* const words[] = {"0",         "-0",   "7",      "-7.54528", "235", "12345678",
                                 "1234.567",  ".5",   "-.5",    "5.",       ".",   "-",
                                 "+3",        "1e5",  "1.2.3",  "5-3",      "x",   "123456789",
                                 "0.0000001", "1e-3", "00001.0"};
    const char* const blanks[] = {" ", " ", " ", "  ", "\t", " \x01 "};
    std::vector<std::string> corners;
    for (int c = 0; c < 40; ++c) {
        std::string corner;
        for (int k = 0; k < 3; ++k) {
            if (k > 0) corner += blanks[random() % (c % 4 == 0 ? 6 : 3)];
            corner += words[random() % (c % 2 == 0 ? 7 : 21)];
        }
        corners.push_back(corner);
    }
    std::string raw;
    std::vector<float> expected;  // nine numbers per triangle line, as scan_float chains them
    float previous[9] = {};
    for (int line_number = 0; line_number < 3000; ++line_number) {
        std::string line(random() % 4 == 0 ? random() % 3 : 0, ' ');
        const int count = line_number % 7 == 0 ? 1 + static_cast<int>(random() % 5) : 3;
        for (int c = 0; c < count; ++c) {
            if (c > 0) line += blanks[random() % 4];
            line += corners[random() % corners.size()];
        }
        if (line.size() < 15) continue;  // a separator: not what this test is about
        raw += line + "\n";
        const char* text = line.c_str();
        for (int n = 0; n < 9 && text != nullptr; ++n)
            text = scan_float(text, previous[n]);
        expected.insert(expected.end(), previous, previous + 9);
    }
    write_file("c.raw", raw);
    EXPECT_EQ(load(path_of("c.raw")), -1);
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size() * 9, expected.size());
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        for (int n = 0; n < 9; ++n) {
            const float* corner = &polygons[i].corner[n / 3].x;
            ASSERT_EQ(std::memcmp(&corner[n % 3], &expected[i * 9 + n], sizeof(float)), 0)
                << "line " << i << " number " << n;
        }
    }
}

TEST_F(TextReadersTest, RawLastLineWithoutLineFeedIsNotUsed) {
    write_file("e.raw", std::string(triangle_line) + "0 0 0 2 0 0 0 2 0");
    EXPECT_EQ(load(path_of("e.raw")), -1);
    EXPECT_EQ(model_polygons().size(), 1u);
}

TEST_F(TextReadersTest, RawIndexPastTheSixteenBitRangeKeepsItsColourOrder) {
    // 32766 separators lift the index to 32767 (colour 14); the next
    // separator must not make the index negative and lose the triangles.
    std::string text = std::string(32766, '\n') + triangle_line + "\n" + triangle_line;
    write_file("w.raw", text);
    EXPECT_EQ(load(path_of("w.raw")), -1);
    EXPECT_EQ(colours(model_polygons()), (std::vector<std::int16_t>{14, 1}));
}

TEST_F(TextReadersTest, FilesWithoutPolygons) {
    const std::pair<const char*, std::string> cases[] = {
        {"short.raw", "a name\n\n0 0 0 1 0 0\n"},
        {"empty.raw", ""},
        {"header.ray", "0 0 0\n1 0 0\n0 1 0\n0 0 1\n"},
        {"cut.ray", "h\nh\nh\nh\n0 0 0\n1 0 0\n"},
        {"low.ray", "h\nh\nh\nh\n0 0 -1.03125\n1 0 -1.03125\n0 1 -1.03125\n"},
    };
    for (const auto& [name, text] : cases) {
        reload_start();
        write_file(name, text);
        EXPECT_EQ(load(path_of(name)), 255) << name;
        EXPECT_EQ(console_text(), loading_line(path_of(name)) +
                                      "\n\nError: No polygons to display in data file\n\n")
            << name;
    }
}

std::string ray_file(const std::string& body) {
    return "1 2 3\n4 5 6\n7 8 9\n\n" + body;
}

TEST_F(TextReadersTest, RayTurnsTheAxesAndColoursByHeight) {
    write_file("h.ray", ray_file("1 2 3\n0 0 3\n0 1 3\n"
                                 "0 0 0\n1 0 0\n0 1 0\n"
                                 "0 0 0.5\n1 0 0.5\n0 1 0.5\n"
                                 "0 0 0.25\n1 0 0.25\n0 1 0.25\n"
                                 "0 0 -1\n1 0 -1\n0 1 -1\n"
                                 "0 0 -1.03125\n1 0 -1.03125\n0 1 -1.03125\n"
                                 "0 0 10000.25\n1 0 10000.25\n0 1 10000.25\n"));
    EXPECT_EQ(load(path_of("h.ray")), -1);
    std::vector<PolygonCopy> polygons = model_polygons();
    // Index 129 (colour 1), 33 (1), 49 (1), 41 (9), 1 (1), none, and 320041
    // folded back into the 16-bit range with its colour, 9.
    EXPECT_EQ(colours(polygons), (std::vector<std::int16_t>{1, 1, 1, 9, 1, 9}));
    expect_corners(polygons.at(0), {{1, -2, 4}, {0, 0, 4}, {0, -1, 4}});
}

TEST_F(TextReadersTest, RayBlankLinesAreSkippedBetweenAndInsideTriangles) {
    write_file("b.ray", ray_file("\n\n0 0 0\n\n1 0 0\n  \n0 1 0\n\n 12\n0 0 1\n1 0 1\n0 1 1\n"));
    EXPECT_EQ(load(path_of("b.ray")), -1);
    std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), 2u);
    expect_corners(polygons[0], {{0, 0, 1}, {1, 0, 1}, {0, -1, 1}});
    expect_corners(polygons[1], {{0, 0, 2}, {1, 0, 2}, {0, -1, 2}});
}

TEST_F(TextReadersTest, RayTriangleCutOffByTheEndIsDropped) {
    const std::string whole = "0 0 0\n1 0 0\n0 1 0\n";
    const std::pair<std::string, std::size_t> cases[] = {
        {whole + "0 0 1\n1 0 1\n", 1},       // two corners
        {whole + "0 0 1\n1 0 1\n\n", 1},     // two corners and a blank line
        {whole + "0 0 1\n1 0 1\n0 1 1", 2},  // the last line lacks only its line feed
        {whole + "0 0 1\r\n1 0 1\r\n0 1 1\r\n", 2},
    };
    for (const auto& [body, count] : cases) {
        reload_start();
        write_file("c.ray", ray_file(body));
        EXPECT_EQ(load(path_of("c.ray")), -1) << body;
        EXPECT_EQ(model_polygons().size(), count) << body;
    }
}

TEST_F(TextReadersTest, RayLongLinesAndNumbersThatDoNotConvert) {
    // A long corner line is read whole; a corner line of letters keeps the
    // previous triangle's values, which are then turned once more.
    write_file("n.ray",
               ray_file(std::string(500, ' ') + "1 2 3\n0 0 3\n0 1 3\n" + "abcd\n0 0 3\n0 1 3\n"));
    EXPECT_EQ(load(path_of("n.ray")), -1);
    std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), 2u);
    expect_corners(polygons[0], {{1, -2, 4}, {0, 0, 4}, {0, -1, 4}});
    expect_corners(polygons[1], {{1, 2, 5}, {0, 0, 4}, {0, -1, 4}});
}

}  // namespace
}  // namespace vt
