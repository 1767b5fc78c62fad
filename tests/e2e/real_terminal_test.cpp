// The viewer in real terminals that show real pixels, under a private X
// server: xterm as a VT340 (Sixel) and kitty (Kitty graphics), keys typed
// into their windows with xdotool. After the start, after camera keys (and
// F5, whose shades are palette entries above 15) and after the window is
// resized, what the terminal window shows holds the pixels of the F12
// screenshot at a whole-number scale. Each test skips,
// saying why, where its terminal is not installed or does not start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/png_check.h"
#include "support/process.h"
#include "support/x_server.h"

namespace vt {
namespace {

const char* const title = "varnetide terminal";

struct Terminal {
    const char* program;
    std::vector<std::string> options;  // before the command it runs
    std::vector<std::string> environment;
    // Sixel colours are percentages: an intensity may be one step off.
    int tolerance;
};

const Terminal xterm{"xterm",
                     {"-ti", "vt340", "-bg", "black", "-fg", "white", "-b", "0", "-geometry",
                      "120x46", "-T", title, "-e"},
                     {},
                     3};

// kitty draws with OpenGL: Mesa's software renderer under Xvfb.
const Terminal kitty{
    "kitty",
    {"-o", "background=#000000", "-o", "window_padding_width=0", "-o", "remember_window_size=no",
     "-o", "initial_window_width=760", "-o", "initial_window_height=620", "-o",
     "confirm_os_window_close=0", "--title", title},
    {"LIBGL_ALWAYS_SOFTWARE=1", "KITTY_DISABLE_WAYLAND=1"},
    0};

// Where the picture is in a capture: the box of pixels that are not black.
struct Box {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
};

Box lit_box(const RgbImage& image) {
    Box box{image.width, image.height, -1, -1};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

// Whether the capture holds the screenshot at a whole-number scale; why
// not, when it does not.
std::string holds(const RgbImage& capture, const RgbImage& shot, int tolerance) {
    if (shot.width == 0 || capture.width == 0) return "no image";
    const Box box = lit_box(capture);
    const int width = box.right - box.left + 1;
    const int height = box.bottom - box.top + 1;
    if (width <= 0 || width % shot.width != 0) return "picture " + std::to_string(width) + " wide";
    const int scale = width / shot.width;
    if (height != scale * shot.height) return "picture " + std::to_string(height) + " high";
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* a =
                &capture
                     .rgb[(static_cast<std::size_t>(box.top + y) * capture.width + box.left + x) *
                          3];
            const std::uint8_t* b =
                &shot.rgb[(static_cast<std::size_t>(y / scale) * shot.width + x / scale) * 3];
            for (int c = 0; c < 3; ++c)
                if (std::abs(a[c] - b[c]) > tolerance) {
                    ++wrong;
                    break;
                }
        }
    return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ";
}

class RealTerminal : public ::testing::TestWithParam<const Terminal*> {
protected:
    void SetUp() override {
        if (!x_tools_present()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        const Terminal& terminal = *GetParam();
        if (program_on_path(terminal.program).empty())
            GTEST_SKIP() << terminal.program << " is not installed";
        server = std::make_unique<XServer>();
        ASSERT_FALSE(server->display.empty()) << "Xvfb did not start";
        std::vector<std::string> arguments = terminal.options;
        // The viewer sees no display: the picture goes to its terminal.
        arguments.insert(arguments.end(), {"sh", "-c",
                                           "cd '" + directory.path +
                                               "' && env -u DISPLAY '" VARNETIDE_BINARY
                                               "' -m 8000 '" VARNETIDE_SOURCE_DIR
                                               "/samples/knot.raw'; echo $? > ended"});
        std::vector<std::string> environment = terminal.environment;
        environment.push_back(server->environment());
        environment.push_back("VARNETIDE_PICTURE");
        shell = std::make_unique<Background>(program_on_path(terminal.program), arguments,
                                             directory.path, environment);
        window = x_find_window(*server, std::string("^") + title + "$");
        if (window.empty()) {
            shell->wait_exit(5);
            GTEST_SKIP() << terminal.program << " did not start: " << shell->err.substr(0, 400);
        }
        xdotool(*server, {"windowfocus", "--sync", window});
    }

    // Once the picture is still (drawn in full), F12, then the capture until
    // it holds the screenshot; why not, when it never does.
    std::string shot_shown(int number) {
        RgbImage before;
        for (int tries = 0; tries < 60; ++tries) {
            usleep(500000);
            RgbImage now = x_window_image(*server, window);
            if (now == before && lit_box(now).right >= 0) break;
            before = std::move(now);
        }
        char name[32];
        std::snprintf(name, sizeof name, "screen%03d.png", number);
        const std::string path = directory.at(name);
        xdotool(*server, {"key", "F12"});
        for (int tries = 0; tries < 100 && !file_exists(path); ++tries)
            usleep(100000);
        usleep(200000);
        const RgbImage shot = png_read_rgb(path);
        std::string why = "no screenshot";
        for (int tries = 0; tries < 60; ++tries) {
            why = holds(x_window_image(*server, window), shot, GetParam()->tolerance);
            if (why.empty()) return why;
            usleep(250000);
        }
        return why;
    }

    std::unique_ptr<XServer> server;
    std::unique_ptr<Background> shell;
    std::string window;
    TempDir directory;
};

TEST_P(RealTerminal, ShowsTheScreenshotsPixelsAfterKeysAndAResize) {
    EXPECT_EQ(shot_shown(1), "") << "after the start";
    xdotool(*server, {"key", "--delay", "50", "Left", "Left", "Up", "Prior", "F5"});
    EXPECT_EQ(shot_shown(2), "") << "after camera keys";
    xdotool(*server, {"windowsize", window, "1000", "900"});
    EXPECT_EQ(shot_shown(3), "") << "after a resize";
    xdotool(*server, {"key", "Escape"});
    for (int tries = 0; tries < 100 && !file_exists(directory.at("ended")); ++tries)
        usleep(100000);
    EXPECT_EQ(read_whole_file(directory.at("ended")), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::Values(&xterm, &kitty),
                         [](const ::testing::TestParamInfo<const Terminal*>& info) {
                             return std::string(info.param->program);
                         });

}  // namespace
}  // namespace vt
