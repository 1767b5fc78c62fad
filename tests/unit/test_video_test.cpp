// The test backend's video: the frame and title kept, presents counted as
// the window would show the frame, and F11 and F12 taken by the "window".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test/test_backend.h"
#include "support/png_check.h"
#include "support/process.h"

namespace vt {
namespace {

class TestVideo : public ::testing::Test {
protected:
    void SetUp() override {
        test_backend_reset();
        // Key tests may find nothing for a while before a used-up script ends.
        test_keys_idle(1000);
        frame.pixels = pixels.data();
        frame.width = 4;
        frame.height = 2;
        for (std::uint32_t i = 0; i < 16; ++i)
            frame.palette[i] = i * 0x040404;
        frame.serial = 7;
    }
    std::vector<std::uint8_t> pixels{0, 1, 2, 3, 12, 13, 14, 15};
    VideoFrame frame;
};

std::string ext(int code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

TEST_F(TestVideo, FrameIsShownAtModeSetAndAtKeyTestsAfterAChange) {
    EXPECT_EQ(test_video_frame(), nullptr);
    EXPECT_EQ(test_video_title(), "Varnetide");
    video_title("Varnetide - samples\\knot.raw");
    EXPECT_TRUE(video_mode(&frame));
    EXPECT_EQ(test_video_frame(), &frame);
    EXPECT_EQ(test_video_title(), "Varnetide - samples\\knot.raw");
    EXPECT_EQ(test_video_presents(), 1);
    kbd_hit();
    EXPECT_EQ(test_video_presents(), 1);  // unchanged
    ++frame.serial;
    kbd_hit();
    kbd_hit();
    EXPECT_EQ(test_video_presents(), 2);
    ++frame.serial;
    kbd_wait();
    ++frame.serial;
    test_keys_push("a");
    EXPECT_EQ(kbd_read(), 'a');
    EXPECT_EQ(test_video_presents(), 4);
    video_mode(nullptr);
    EXPECT_EQ(test_video_frame(), nullptr);
    ++frame.serial;
    kbd_hit();
    EXPECT_EQ(test_video_presents(), 4);
}

TEST_F(TestVideo, F12WritesTheFrameAndF11IsDropped) {
    TempDir directory;
    test_screenshot_directory(directory.path);
    // Pushed before the mode is set: taken when a key test meets them.
    test_keys_push("a" + ext(134) + ext(133) + "b" + ext(136) + ext(72));
    video_mode(&frame);
    std::string keys;
    while (kbd_hit())
        keys.push_back(static_cast<char>(kbd_read()));
    EXPECT_EQ(keys, "ab" + ext(72));
    EXPECT_EQ(png_read_rgb(directory.at("screen001.png")), frame_rgb(frame));
    EXPECT_TRUE(file_exists(directory.at("screen002.png")));  // Shift-F12
    EXPECT_FALSE(file_exists(directory.at("screen003.png")));
    // In the text mode there is no frame to write: F12 is only dropped.
    video_mode(nullptr);
    test_keys_push(ext(134) + "c");
    EXPECT_EQ(kbd_read(), 'c');
    EXPECT_FALSE(file_exists(directory.at("screen003.png")));
}

}  // namespace
}  // namespace vt
