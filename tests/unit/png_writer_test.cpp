// Frame colours as shown, and the PNG files of screenshots.
#include "platform/png_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/png_check.h"
#include "support/process.h"

namespace vt {
namespace {

// A frame whose pixels run through all 16 colours, under 16 distinct colours.
struct TestFrame {
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
    TestFrame(int width, int height) : pixels(static_cast<std::size_t>(width) * height) {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % 16);
        frame.pixels = pixels.data();
        frame.width = width;
        frame.height = height;
        for (std::uint32_t i = 0; i < 16; ++i)
            frame.palette[i] = (i * 4) | (63 - i * 4) << 8 | (i * 3 + 5) << 16;
        frame.serial = 1;
    }
};

std::set<std::string> names_in(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(FrameColors, SixBitIntensitiesAreShownAsEightBits) {
    const std::pair<std::uint32_t, int> cases[] = {
        {0, 0},    {1, 4},    {21, 85},      {32, 130}, {42, 170},
        {62, 251}, {63, 255}, {64 + 21, 85},  // the bits above the six are not kept, as in the PC's
                                              // registers
    };
    for (auto [six, eight] : cases)
        EXPECT_EQ(video_intensity(six), eight) << six;
    // 0x00BBGGRR in, 0xAARRGGBB out.
    EXPECT_EQ(video_argb(0x3F2A15), 0xFF55AAFFu);
    EXPECT_EQ(video_argb(0), 0xFF000000u);
}

TEST(PngWriter, FileReadsBackAsTheFrameShows) {
    TempDir directory;
    for (auto [width, height] : {std::pair{5, 3}, std::pair{640, 480}, std::pair{1, 1}}) {
        TestFrame test(width, height);
        std::string path = directory.at("f" + std::to_string(width) + ".png");
        ASSERT_TRUE(png_write_frame(test.frame, path));
        EXPECT_EQ(png_read_rgb(path), frame_rgb(test.frame)) << width;
    }
    // Only the files themselves: no temporary left beside them.
    EXPECT_EQ(names_in(directory.path), (std::set<std::string>{"f5.png", "f640.png", "f1.png"}));
}

TEST(PngWriter, ScreenshotsTakeTheFirstFreeNumberAndReplaceNothing) {
    TempDir directory;
    TestFrame test(8, 4);
    write_whole_file(directory.at("screen001.png"), "mine");
    EXPECT_EQ(png_write_screenshot(test.frame, directory.path), directory.at("screen002.png"));
    EXPECT_EQ(png_write_screenshot(test.frame, directory.path), directory.at("screen003.png"));
    EXPECT_EQ(read_whole_file(directory.at("screen001.png")), "mine");
    EXPECT_EQ(png_read_rgb(directory.at("screen003.png")), frame_rgb(test.frame));
    EXPECT_FALSE(png_write_frame(test.frame, directory.at("screen001.png")));
    EXPECT_EQ(read_whole_file(directory.at("screen001.png")), "mine");
    EXPECT_EQ(names_in(directory.path),
              (std::set<std::string>{"screen001.png", "screen002.png", "screen003.png"}));
}

TEST(PngWriter, FailuresLeaveNothingBehind) {
    TempDir directory;
    TestFrame test(64, 64);
    // A directory that is not there (a file stands in its way).
    write_whole_file(directory.at("file"), "x");
    EXPECT_EQ(png_write_screenshot(test.frame, directory.at("file")), "");
    EXPECT_FALSE(png_write_frame(test.frame, directory.at("none/a.png")));
    // No frame.
    VideoFrame empty;
    EXPECT_EQ(png_write_screenshot(empty, directory.path), "");

    // The disk fills up while the file is written: a file size limit of a
    // few bytes, in a child process so that the limit stays there.
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(png_write_screenshot(test.frame, directory.path).empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(names_in(directory.path), std::set<std::string>{"file"});
}

}  // namespace
}  // namespace vt
