// The viewer in real terminals that show real pixels, under a private X
// server: xterm as a VT340 (Sixel), kitty (Kitty graphics) and mlterm
// (Sixel, on its own white background), keys typed into their windows with
// xdotool. After the start, after camera keys (and F5, whose shades are
// palette entries above 15) and after the window is resized, what the
// terminal window shows holds the pixels of the F12 screenshot at a
// whole-number scale. Then: xterm with 16 colour registers, and started too
// small; mlterm over a slow link (tests/aids/slow_pty.cpp), resized and left
// while an image is on its way; tmux inside xterm and kitty, its
// passthrough on and off. Each test skips, saying why, where its terminal
// is not installed or does not start.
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

const Terminal mlterm{
    "mlterm", {"--sb=false", "--border=0", "-g", "120x46", "-T", title, "-e"}, {}, 3};

// xterm as a VT340 with its colour registers set, at a size in cells.
Terminal xterm_with(int registers, const std::string& geometry) {
    Terminal terminal = xterm;
    terminal.options.insert(terminal.options.begin(),
                            {"-xrm", "XTerm*numColorRegisters: " + std::to_string(registers)});
    for (std::size_t i = 0; i + 1 < terminal.options.size(); ++i)
        if (terminal.options[i] == "-geometry") terminal.options[i + 1] = geometry;
    return terminal;
}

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

// A terminal window on a private X server, running a shell command.
class TerminalWindow : public ::testing::Test {
protected:
    // Starts the terminal; the test skips, saying why, when it cannot.
    void start(const Terminal& terminal, const std::string& command) {
        tolerance = terminal.tolerance;
        if (!x_tools_present()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        if (program_on_path(terminal.program).empty())
            GTEST_SKIP() << terminal.program << " is not installed";
        server = std::make_unique<XServer>();
        ASSERT_FALSE(server->display.empty()) << "Xvfb did not start";
        std::vector<std::string> arguments = terminal.options;
        arguments.insert(arguments.end(), {"sh", "-c", command});
        std::vector<std::string> environment = terminal.environment;
        environment.push_back(server->environment());
        environment.push_back("VARNETIDE_PICTURE");
        environment.push_back("TMUX");
        environment.push_back("STY");
        shell = std::make_unique<Background>(program_on_path(terminal.program), arguments,
                                             directory.path, environment);
        window = x_find_window(*server, std::string("^") + title + "$");
        if (window.empty()) {
            shell->wait_exit(5);
            GTEST_SKIP() << terminal.program << " did not start: " << shell->err.substr(0, 400);
        }
        xdotool(*server, {"windowfocus", "--sync", window});
    }

    // The viewer on the knot, with no display, so that the picture goes to
    // its terminal; then its exit code into the file "ended".
    std::string viewer_command(const std::string& before = "") const {
        return "cd '" + directory.path + "' && " + before +
               "env -u DISPLAY '" VARNETIDE_BINARY "' -m 8000 '" VARNETIDE_SOURCE_DIR
               "/samples/knot.raw'; echo $? > ended";
    }

    // The capture once it has stopped changing (and shows something).
    RgbImage still_capture() {
        RgbImage before;
        for (int tries = 0; tries < 60; ++tries) {
            usleep(500000);
            RgbImage now = x_window_image(*server, window);
            if (now == before && lit_box(now).right >= 0) break;
            before = std::move(now);
        }
        return before;
    }

    // F12's screenshot, the number-th.
    RgbImage screenshot(int number) {
        char name[32];
        std::snprintf(name, sizeof name, "screen%03d.png", number);
        const std::string path = directory.at(name);
        xdotool(*server, {"key", "F12"});
        for (int tries = 0; tries < 100 && !file_exists(path); ++tries)
            usleep(100000);
        usleep(200000);
        return png_read_rgb(path);
    }

    // Once the picture is still (drawn in full), F12, then the capture until
    // it holds the screenshot; why not, when it never does.
    std::string shot_shown(int number) {
        still_capture();
        const RgbImage shot = screenshot(number);
        std::string why = "no screenshot";
        for (int tries = 0; tries < 60; ++tries) {
            const RgbImage cap = x_window_image(*server, window);
            why = holds(cap, shot, tolerance);
            if (why.empty()) return why;
            usleep(250000);
        }
        return why;
    }

    // Waits for the file and gives what it holds ("" when it never comes).
    std::string wait_file(const std::string& name, int seconds = 60) {
        const std::string path = directory.at(name);
        for (int tries = 0; tries < seconds * 10 && !file_exists(path); ++tries)
            usleep(100000);
        usleep(200000);
        return read_whole_file(path);
    }

    std::unique_ptr<XServer> server;
    std::unique_ptr<Background> shell;
    std::string window;
    TempDir directory;
    int tolerance = 0;
};

class RealTerminal : public TerminalWindow, public ::testing::WithParamInterface<const Terminal*> {
protected:
    void SetUp() override { start(*GetParam(), viewer_command()); }
};

TEST_P(RealTerminal, ShowsTheScreenshotsPixelsAfterKeysAndAResize) {
    EXPECT_EQ(shot_shown(1), "") << "after the start";
    xdotool(*server, {"key", "--delay", "50", "Left", "Left", "Up", "Prior", "F5"});
    EXPECT_EQ(shot_shown(2), "") << "after camera keys";
    xdotool(*server, {"windowsize", window, "900", "760"});
    EXPECT_EQ(shot_shown(3), "") << "after a resize";
    xdotool(*server, {"key", "Escape"});
    EXPECT_EQ(wait_file("ended", 10), "0\n");
}

// xterm with 256 registers, as many as the picture can use.
const Terminal xterm256 = xterm_with(256, "120x46");

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::Values(&xterm256, &kitty, &mlterm),
                         [](const ::testing::TestParamInfo<const Terminal*>& info) {
                             return std::string(info.param->program);
                         });

// How many pixels of the picture in the capture are more than distance
// off the screenshot's in some channel; -1 when the picture is not there at
// a whole-number scale.
int far_pixels(const RgbImage& capture, const RgbImage& shot, int distance) {
    const Box box = lit_box(capture);
    const int width = box.right - box.left + 1;
    if (shot.width == 0 || width <= 0 || width % shot.width != 0) return -1;
    const int scale = width / shot.width;
    if (box.bottom - box.top + 1 != scale * shot.height) return -1;
    int far = 0;
    for (int y = 0; y < scale * shot.height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* a =
                &capture
                     .rgb[(static_cast<std::size_t>(box.top + y) * capture.width + box.left + x) *
                          3];
            const std::uint8_t* b =
                &shot.rgb[(static_cast<std::size_t>(y / scale) * shot.width + x / scale) * 3];
            for (int c = 0; c < 3; ++c)
                if (std::abs(a[c] - b[c]) > distance) {
                    ++far;
                    break;
                }
        }
    return far;
}

TEST_F(TerminalWindow, TheShadedViewInSixteenSixelRegistersKeepsItsColours) {
    // With 256 registers the picture is the screenshot's; with 16 every
    // colour is the nearest of those its image keeps, and a register defined
    // anew would recolour whole areas drawn before it.
    const Terminal terminal = xterm_with(16, "120x46");
    start(terminal, viewer_command());
    if (IsSkipped()) return;
    still_capture();
    xdotool(*server, {"key", "--delay", "100", "F5", "Left", "Left", "Up"});
    still_capture();
    const RgbImage shot = screenshot(1);
    const RgbImage capture = x_window_image(*server, window);
    const int far = far_pixels(capture, shot, 48);
    ASSERT_GE(far, 0) << "the picture is not at a whole-number scale";
    EXPECT_LT(far, shot.width * shot.height / 200) << far << " pixels far off";
    xdotool(*server, {"key", "Escape"});
    EXPECT_EQ(wait_file("ended", 10), "0\n");
}

TEST_F(TerminalWindow, TheSixelPictureGrowsBackWhenTheTerminalIsEnlarged) {
    // Started too small for the frame: shrunk; enlarged: at a whole scale.
    const Terminal terminal = xterm_with(256, "60x20");
    start(terminal, viewer_command());
    if (IsSkipped()) return;
    still_capture();
    xdotool(*server, {"windowsize", window, "1000", "900"});
    EXPECT_EQ(shot_shown(1), "");
    xdotool(*server, {"key", "Escape"});
    EXPECT_EQ(wait_file("ended", 10), "0\n");
}

TEST_F(TerminalWindow, OverASlowLinkAResizeOrAnEndMidImageLeavesMltermWhole) {
    // The viewer's text goes to mlterm at 20 kB a second, so that a turn's
    // image is on its way for a while; after the viewer, the terminal is
    // asked for its attributes, which a terminal still inside an image
    // never answers.
    const std::string ask =
        "; stty -icanon -echo min 0 time 30; printf '\\033[c'; "
        "head -c 3 > answer";
    start(mlterm, viewer_command("'" SLOW_PTY_BINARY "' 20000 ") + ask);
    if (IsSkipped()) return;
    still_capture();
    xdotool(*server, {"key", "--delay", "50", "Left", "Left", "Up"});
    xdotool(*server, {"windowsize", window, "900", "760"});
    EXPECT_EQ(shot_shown(1), "") << "after a resize mid-image";
    xdotool(*server, {"key", "--delay", "50", "Left", "Left", "Up", "Escape"});
    EXPECT_EQ(wait_file("ended"), "0\n");
    EXPECT_EQ(wait_file("answer").substr(0, 3), "\x1b[?") << "the terminal hangs after the end";
}

// How many pixels of the capture are not black.
int lit_pixels(const RgbImage& image) {
    int lit = 0;
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        lit += image.rgb[i] != 0 || image.rgb[i + 1] != 0 || image.rgb[i + 2] != 0;
    return lit;
}

TEST_F(TerminalWindow, UnderTmuxThePixelsGoThroughWhenItLetsThemAndNothingIsLeft) {
    const std::string tmux = program_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const Terminal* terminal;
        bool passthrough;
    };
    const Case cases[] = {{&xterm, true}, {&xterm, false}, {&kitty, true}, {&kitty, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal->program) + (c.passthrough ? " on" : " off"));
        TempDir place;
        const std::string socket = place.at("socket");
        write_whole_file(place.at("tmux.conf"),
                         std::string("set -g status off\nset -g allow-passthrough ") +
                             (c.passthrough ? "on" : "off") + "\n");
        // The pane stays once the viewer has ended, for a look at it.
        const std::string command = "'" + tmux + "' -S '" + socket + "' -f '" +
                                    place.at("tmux.conf") + "' new-session \"" + viewer_command() +
                                    "; sleep 120\"";
        start(*c.terminal, command);
        if (IsSkipped()) return;
        auto ask_tmux = [&](const std::vector<std::string>& arguments) {
            RunOptions options;
            options.binary = tmux;
            std::vector<std::string> all = {"-S", socket};
            all.insert(all.end(), arguments.begin(), arguments.end());
            return run_program(all, options).out;
        };
        if (c.passthrough) {
            EXPECT_EQ(shot_shown(1), "") << "at the start";
            xdotool(*server, {"key", "--delay", "50", "Left", "Up", "F5"});
            EXPECT_EQ(shot_shown(2), "") << "after keys";
        } else {
            still_capture();
        }
        xdotool(*server, {"key", "Escape"});
        EXPECT_EQ(wait_file("ended", 20), "0\n");
        usleep(500000);
        const std::string pane = ask_tmux({"capture-pane", "-p"});
        EXPECT_NE(pane.find("End"), std::string::npos) << pane;
        EXPECT_EQ(pane.find("allow-passthrough is off") != std::string::npos, !c.passthrough)
            << pane;
        const std::string title = ask_tmux({"display-message", "-p", "#{pane_title}"});
        EXPECT_EQ(title.find("Gi="), std::string::npos) << title;
        // Only the text is left on the screen: no pixels of the picture.
        const RgbImage after = still_capture();
        EXPECT_LT(lit_pixels(after), 640 * 480 / 10);
        ask_tmux({"kill-server"});
        shell->wait_exit(10);
        shell.reset();
        server.reset();
    }
}

}  // namespace
}  // namespace vt
