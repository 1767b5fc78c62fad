// Pictures written without a screen (-P): no display and no terminal
// needed, the options as given, -g for the main view alone in a square,
// and errors that end with code 255 and write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/png_check.h"
#include "support/process.h"

namespace vt {
namespace {

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(std::string(VARNETIDE_SOURCE_DIR) + "/samples/knot.raw",
                                   directory.at("knot.raw"));
    }

    // The binary with no display to reach and standard input not a terminal.
    RunResult run(const std::vector<std::string>& arguments) {
        RunOptions options;
        options.directory = directory.path;
        options.stdin_kind = Stdin::null;
        options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "TERM=xterm-256color"};
        return run_program(arguments, options);
    }

    TempDir directory;
};

// The PNG's bit depth (byte 24 of the file).
int bit_depth(const std::string& file) {
    return file.size() > 24 ? file[24] : -1;
}

TEST_F(PictureTest, WritesThePictureOfTheOptionsWithNoScreenAndEnds) {
    struct Case {
        std::vector<std::string> options;
        int width, height, depth;
    };
    const Case cases[] = {
        {{}, 640, 480, 4},
        {{"-s"}, 640, 480, 8},
        {{"-S", "-s", "-f"}, 1024, 768, 8},
        {{"-v", "-c", "-d", "1:-1:0.5"}, 800, 600, 4},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(directory.at("out.png"));
        std::vector<std::string> arguments = c.options;
        for (const char* a : {"-P", "out.png", "knot.raw"})
            arguments.push_back(a);
        const RunResult r = run(arguments);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        // The load statistics as usual, then the end; no pause, no picture
        // on the terminal, nothing on standard error.
        EXPECT_NE(r.out.find("Total faces    :    1926 (makes 1932 triangles)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(r.out.ends_with("\nEnd\n\n")) << r.out;
        EXPECT_EQ(r.out.find("\x1b"), std::string::npos);
        EXPECT_EQ(r.err, "");
        const RgbImage image = png_read_rgb(directory.at("out.png"));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(bit_depth(read_whole_file(directory.at("out.png"))), c.depth);
    }
    // -d moves the camera: the pictures differ.
    std::filesystem::remove(directory.at("out.png"));
    ASSERT_EQ(run({"-P", "out.png", "knot.raw"}).code, 0);
    const std::string plain = read_whole_file(directory.at("out.png"));
    std::filesystem::remove(directory.at("out.png"));
    ASSERT_EQ(run({"-d", "2:0:1", "-P", "out.png", "knot.raw"}).code, 0);
    EXPECT_NE(read_whole_file(directory.at("out.png")), plain);
}

TEST_F(PictureTest, AFileOfThatNameIsReplacedWhole) {
    write_whole_file(directory.at("out.png"), "not a picture");
    const RunResult r = run({"-P", "out.png", "knot.raw"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(png_read_rgb(directory.at("out.png")).width, 640);
    // Nothing else is left in the directory (no temporary file).
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

TEST_F(PictureTest, TheMainViewAloneFillsTheSquareOfMinusG) {
    struct Case {
        std::string size;
        int side;
    };
    const Case cases[] = {{"200", 200}, {"37", 37}, {"1", 1}};
    for (const Case& c : cases) {
        std::filesystem::remove(directory.at("out.png"));
        const RunResult r = run({"-s", "-g", c.size, "-P", "out.png", "knot.raw"});
        EXPECT_EQ(r.code, 0) << r.out;
        const RgbImage image = png_read_rgb(directory.at("out.png"));
        ASSERT_EQ(image.width, c.side);
        ASSERT_EQ(image.height, c.side);
        if (c.side < 37) continue;
        // The model alone on black, shaded (more than the 16 colours), with
        // no border round the square.
        std::set<std::uint32_t> colors;
        int border = 0;
        for (int y = 0; y < c.side; ++y) {
            for (int x = 0; x < c.side; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * c.side + x) * 3;
                const std::uint32_t rgb = std::uint32_t{image.rgb[i]} << 16 |
                                          std::uint32_t{image.rgb[i + 1]} << 8 | image.rgb[i + 2];
                colors.insert(rgb);
                const bool edge = x == 0 || y == 0 || x == c.side - 1 || y == c.side - 1;
                border += edge && rgb != 0;
            }
        }
        EXPECT_EQ(border, 0) << c.side;
        EXPECT_GT(colors.size(), 16u) << c.side;
    }
}

TEST_F(PictureTest, AnErrorEndsWithCode255AndWritesNothing) {
    std::filesystem::create_directory(directory.at("taken.png"));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        std::string written;  // the path that must not hold a picture
    };
    const Case cases[] = {
        {{"-P", "out.png", "missing.raw"}, "", "out.png"},
        {{"-g", "0", "-P", "out.png", "knot.raw"}, "Bad picture size [0]", "out.png"},
        {{"-g", "4097", "-P", "out.png", "knot.raw"}, "Bad picture size [4097]", "out.png"},
        {{"-g", "12x", "-P", "out.png", "knot.raw"}, "Bad picture size [12x]", "out.png"},
        {{"-P", "no/such/out.png", "knot.raw"},
         "Picture not written [no/such/out.png]",
         "no/such/out.png"},
        {{"-P", "taken.png", "knot.raw"}, "Picture not written [taken.png]", "taken.png"},
        {{"-P"}, "No argument for option -P", "out.png"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.code, 255) << c.arguments.back() << r.out;
        EXPECT_NE(r.out.find("\n\nError: " + c.message), std::string::npos) << r.out;
        EXPECT_EQ(png_read_rgb(directory.at(c.written)).width, 0) << c.written;
    }
    // Nothing but the model and the directory is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace vt
