// The real window under a private X server (Xvfb): through a small program
// over the real backend (its title and size, keys typed into it, mouse drags
// and the wheel, F12's screenshot, and closing it), and with the viewer
// itself. Skipped where Xvfb or xdotool are not installed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "probe/probe_frame.h"
#include "support/png_check.h"
#include "support/process.h"
#include "support/x_server.h"

namespace vt {
namespace {

// The bytes as the probe prints them, one "key <n>" line each.
std::string key_lines(const std::string& bytes) {
    std::string lines;
    for (unsigned char c : bytes)
        lines += "key " + std::to_string(c) + "\n";
    return lines;
}

std::string ext(int code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

std::string after_ready(const std::string& output) {
    std::size_t at = output.find("ready\n");
    return at == std::string::npos ? output : output.substr(at + 6);
}

class WindowProbe : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_tools_present()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        server = std::make_unique<XServer>();
        ASSERT_FALSE(server->display.empty()) << "Xvfb did not start";
    }
    // Starts the probe and waits for its window; the window's id.
    std::string start(const std::vector<std::string>& arguments = {}) {
        probe = std::make_unique<Background>(WINDOW_PROBE_BINARY, arguments, directory.path,
                                             std::vector<std::string>{server->environment()});
        EXPECT_TRUE(probe->wait_for("ready\n")) << probe->out << probe->err;
        EXPECT_TRUE(probe->out.starts_with("window 1\n")) << probe->out;
        std::string window = x_find_window(*server, "^Varnetide probe$");
        EXPECT_FALSE(window.empty());
        // No window manager here: the keyboard's focus is given by hand.
        xdotool(*server, {"windowfocus", "--sync", window});
        return window;
    }
    // SDL drops a button press that it takes within 10 ms of a focus event
    // of its window (the click that focuses a window does not act on it). The
    // window's first focus event comes as it is shown, and the probe takes it
    // at its first look at the window's events, which under load may come
    // only together with a test's first press. A key typed now comes after
    // that event: once the probe has printed it, and 20 ms more have passed,
    // a press is taken.
    void let_focus_settle() {
        xdotool(*server, {"key", "x"});
        EXPECT_TRUE(probe->wait_for(key_lines("x")));
        usleep(20000);
    }
    // What the probe printed after "ready", up to its end.
    std::string keys_until_end() {
        EXPECT_TRUE(probe->wait_exit()) << probe->out;
        EXPECT_EQ(probe->code, 0);
        std::string keys = after_ready(probe->out);
        return keys.substr(0, keys.find("passes"));
    }

    std::unique_ptr<XServer> server;
    std::unique_ptr<Background> probe;
    TempDir directory;
};

TEST_F(WindowProbe, OpensTitledAtTheLargestWholeScaleThatFits) {
    std::string window = start();
    // 640 x 480 twice fits the 1280 x 1024 screen; three times does not.
    RunResult geometry = xdotool(*server, {"getwindowgeometry", window});
    EXPECT_NE(geometry.out.find("Geometry: 1280x960"), std::string::npos) << geometry.out;
    RunResult name = xdotool(*server, {"getwindowname", window});
    EXPECT_EQ(name.out, "Varnetide probe\n");
    xdotool(*server, {"key", "Escape"});
    EXPECT_EQ(keys_until_end(), key_lines("\x1b"));
}

TEST_F(WindowProbe, TypedKeysArriveAsPcKeys) {
    start();
    xdotool(*server, {"key",       "--delay", "30",        "a",         "A",         "ctrl+b",
                      "alt+x",     "Up",      "ctrl+Left", "alt+Right", "F1",        "shift+F1",
                      "Home",      "Next",    "Delete",    "Return",    "BackSpace", "Tab",
                      "shift+Tab", "KP_Add",  "KP_Divide", "eacute",    "Escape"});
    EXPECT_EQ(keys_until_end(),
              key_lines("aA\x02" + ext(45) + ext(72) + ext(115) + ext(157) + ext(59) + ext(84) +
                        ext(71) + ext(81) + ext(83) + "\r\b\t" + ext(15) + "+/\x82\x1b"));
}

TEST_F(WindowProbe, DragTurnsWithTheHandAndTheWheelZooms) {
    std::string window = start();
    let_focus_settle();
    // 40 pixels to the right, then 16 upwards: 5 Right and 2 Up.
    xdotool(*server, {"mousemove", "--window", window, "300", "300", "mousedown", "1", "mousemove",
                      "--window", window, "340", "300", "mousemove", "--window", window, "340",
                      "284", "mouseup", "1"});
    // Moving without the button gives nothing; the wheel away, then towards.
    xdotool(*server, {"mousemove", "--window", window, "500", "500", "click", "4", "click", "5",
                      "key", "Escape"});
    EXPECT_EQ(keys_until_end(), key_lines("x" + ext(77) + ext(77) + ext(77) + ext(77) + ext(77) +
                                          ext(72) + ext(72) + ext(73) + ext(81) + "\x1b"));
}

TEST_F(WindowProbe, F12WritesTheFrameAndNeverReachesTheProgram) {
    start();
    xdotool(*server, {"key", "--delay", "30", "F12", "x", "F11", "F11", "Escape"});
    EXPECT_EQ(keys_until_end(), key_lines("x\x1b"));
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
    probe_frame(640, 480, pixels, frame);
    EXPECT_EQ(png_read_rgb(directory.at("screen001.png")), frame_rgb(frame));
    EXPECT_FALSE(file_exists(directory.at("screen002.png")));
}

TEST_F(WindowProbe, ClosingTheWindowGivesEsc) {
    std::string window = start({"read"});
    ASSERT_TRUE(x_close_window(*server, window));
    EXPECT_EQ(keys_until_end(), key_lines("\x1b"));
}

TEST_F(WindowProbe, TerminalKeysArriveWhileTheWindowIsOpen) {
    PtyOptions options;
    options.binary = WINDOW_PROBE_BINARY;
    options.directory = directory.path;
    options.environment = {server->environment()};
    // The terminal's F12 writes the screenshot too, and its F11 is dropped.
    PtyResult result =
        run_on_pty({}, {{"ready", "t\x1b[24~\x1b[23~\x1b[A"}, {"key 72\r\n", "\x1b"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    std::string output = without_carriage_returns(result.output);
    EXPECT_TRUE(output.starts_with("window 1\nready\n")) << output;
    EXPECT_TRUE(after_ready(output).starts_with(key_lines("t" + ext(72) + "\x1b"))) << output;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
    probe_frame(640, 480, pixels, frame);
    EXPECT_EQ(png_read_rgb(directory.at("screen001.png")), frame_rgb(frame));
}

// Where the probe's frame is 600 x 400: twice that fits the screen with a
// window manager's frame around it, and leaves room about it at full screen.
constexpr int probe_width = 600, probe_height = 400;

// The picture a window's area of the size shows: the probe's frame at the
// largest whole scale that fits, centred on black.
RgbImage probe_shown_in(int width, int height) {
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
    probe_frame(probe_width, probe_height, pixels, frame);
    const RgbImage picture = frame_rgb(frame);
    const int scale = std::max(1, std::min(width / probe_width, height / probe_height));
    const int left = (width - probe_width * scale) / 2;
    const int top = (height - probe_height * scale) / 2;
    RgbImage shown;
    shown.width = width;
    shown.height = height;
    shown.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (int y = 0; y < probe_height * scale; ++y)
        for (int x = 0; x < probe_width * scale; ++x)
            for (int c = 0; c < 3; ++c)
                shown.rgb[(static_cast<std::size_t>(top + y) * width + left + x) * 3 + c] =
                    picture
                        .rgb[(static_cast<std::size_t>(y / scale) * probe_width + x / scale) * 3 +
                             c];
    return shown;
}

// F11 and F11 again: the whole 1280 x 1024 screen with the picture centred,
// then the window as it was, showing the picture as before.
void full_screen_and_back(const XServer& server, const std::string& window) {
    auto settled = [&](const XPlace& wanted) {
        XPlace place;
        RgbImage shown;
        const RgbImage picture = probe_shown_in(wanted.width, wanted.height);
        for (int wait = 0; wait < 200; ++wait) {
            place = x_window_place(server, window);
            if (place == wanted) {
                shown = x_window_image(server, window);
                if (shown == picture) return;
            }
            usleep(50000);
        }
        std::string picture_note;
        if (place == wanted) {
            // Where the picture shown starts: its first row and column not black.
            int top = -1, left = -1;
            for (std::size_t i = 0; i + 2 < shown.rgb.size(); i += 3) {
                if (shown.rgb[i] == 0 && shown.rgb[i + 1] == 0 && shown.rgb[i + 2] == 0) continue;
                const int x = static_cast<int>(i / 3) % shown.width;
                const int y = static_cast<int>(i / 3) / shown.width;
                if (top < 0) top = y;
                if (left < 0 || x < left) left = x;
            }
            picture_note = ", but the picture shown (" + std::to_string(shown.width) + "x" +
                           std::to_string(shown.height) + ") starts at row " + std::to_string(top) +
                           ", column " + std::to_string(left);
        }
        ADD_FAILURE() << "window at " << place.x << "," << place.y << " " << place.width << "x"
                      << place.height << ", wanted " << wanted.x << "," << wanted.y << " "
                      << wanted.width << "x" << wanted.height << picture_note;
    };
    const XPlace windowed = x_window_place(server, window);
    ASSERT_EQ(windowed.width, 2 * probe_width);
    ASSERT_EQ(windowed.height, 2 * probe_height);
    xdotool(server, {"key", "F11"});
    settled(XPlace{0, 0, 1280, 1024});
    xdotool(server, {"key", "F11"});
    settled(windowed);
}

TEST_F(WindowProbe, F11FillsTheScreenAndGivesTheWindowBackWithoutAWindowManager) {
    const std::string window =
        start({"poll", std::to_string(probe_width), std::to_string(probe_height)});
    full_screen_and_back(*server, window);
    xdotool(*server, {"key", "Escape"});
    EXPECT_EQ(keys_until_end(), key_lines("\x1b"));
}

TEST_F(WindowProbe, F11FillsTheScreenAndGivesTheWindowBackUnderAWindowManager) {
    const std::string manager = program_on_path("openbox");
    if (manager.empty()) GTEST_SKIP() << "openbox is not installed";
    Background running(manager, {"--sm-disable"}, directory.path, {server->environment()});
    ASSERT_TRUE(x_wait_window_manager(*server)) << running.err;
    const std::string window =
        start({"poll", std::to_string(probe_width), std::to_string(probe_height)});
    full_screen_and_back(*server, window);
    xdotool(*server, {"key", "Escape"});
    EXPECT_EQ(keys_until_end(), key_lines("\x1b"));
}

// The viewer itself in a window: its title, keys and mouse acting on it, F12,
// and its end.
class WindowProgram : public WindowProbe {
protected:
    // Starts the viewer on the knot sample and waits for its window.
    std::string start_viewer(const std::vector<std::string>& options = {}) {
        if (!file_exists(directory.at("samples/knot.raw"))) {
            std::filesystem::create_directory(directory.at("samples"));
            std::filesystem::copy_file(std::string(VARNETIDE_SOURCE_DIR) + "/samples/knot.raw",
                                       directory.at("samples/knot.raw"));
        }
        std::vector<std::string> arguments = options;
        arguments.push_back("samples/knot.raw");
        probe = std::make_unique<Background>(VARNETIDE_BINARY, arguments, directory.path,
                                             std::vector<std::string>{server->environment()});
        std::string window = x_find_window(*server, "^Varnetide - ");
        EXPECT_FALSE(window.empty()) << probe->out << probe->err;
        xdotool(*server, {"windowfocus", "--sync", window});
        return window;
    }
    // As let_focus_settle, with a key whose file shows that the viewer took it.
    void let_viewer_focus_settle(const std::string& key, const std::string& file) {
        xdotool(*server, {"key", key});
        for (int wait = 0; wait < 1200 && !file_exists(directory.at(file)); ++wait)
            usleep(50000);
        EXPECT_TRUE(file_exists(directory.at(file))) << file;
        usleep(20000);
    }
    // Waits for the normal end: "End" and code 0.
    void expect_normal_end() {
        ASSERT_TRUE(probe->wait_exit()) << probe->out;
        EXPECT_TRUE(probe->out.ends_with("\nEnd\n\n")) << probe->out;
        EXPECT_EQ(probe->code, 0);
    }
};

TEST_F(WindowProgram, TitleNamesTheModelAndEscEnds) {
    std::string window = start_viewer();
    EXPECT_EQ(xdotool(*server, {"getwindowname", window}).out, "Varnetide - samples\\knot.raw\n");
    RunResult geometry = xdotool(*server, {"getwindowgeometry", window});
    EXPECT_NE(geometry.out.find("Geometry: 1280x960"), std::string::npos) << geometry.out;
    xdotool(*server, {"key", "Escape"});
    expect_normal_end();
}

TEST_F(WindowProgram, DragAndWheelActAsArrowKeysAndPgUp) {
    // The camera written by F3 before and after: once turned by the mouse,
    // once by the keys the mouse stands for.
    std::string window = start_viewer();
    let_viewer_focus_settle("F3", "snapshot.zq1");
    xdotool(*server, {"mousemove", "--window", window, "300", "300", "mousedown", "1", "mousemove",
                      "--window", window, "340", "300", "mouseup", "1", "click", "4", "key", "F3",
                      "Escape"});
    expect_normal_end();
    const std::string by_mouse = read_whole_file(directory.at("snapshot.zq1"));

    std::filesystem::remove(directory.at("snapshot.zq1"));
    window = start_viewer();
    xdotool(*server, {"key", "--delay", "20", "F3", "Right", "Right", "Right", "Right", "Right",
                      "Prior", "F3", "Escape"});
    expect_normal_end();
    const std::string by_keys = read_whole_file(directory.at("snapshot.zq1"));

    EXPECT_EQ(by_mouse, by_keys);
    std::size_t first_end = by_keys.find('\n');
    ASSERT_NE(first_end, std::string::npos) << by_keys;
    EXPECT_NE(by_keys.substr(0, first_end + 1), by_keys.substr(first_end + 1)) << by_keys;
}

TEST_F(WindowProgram, RightDragMovesTheCameraAsTheDigitKeys) {
    // 40 window pixels right and 16 up at scale 2: five '6' and two '8'.
    std::string window = start_viewer();
    let_viewer_focus_settle("F2", "info.txt");
    xdotool(*server,
            {"mousemove", "--window", window, "300", "300",       "mousedown", "3",    "mousemove",
             "--window",  window,     "340",  "300", "mousemove", "--window",  window, "340",
             "284",       "mouseup",  "3",    "key", "F3",        "Escape"});
    expect_normal_end();
    const std::string by_mouse = read_whole_file(directory.at("snapshot.zq1"));

    std::filesystem::remove(directory.at("snapshot.zq1"));
    window = start_viewer();
    xdotool(*server, {"type", "--delay", "20", "6666688"});
    xdotool(*server, {"key", "F3", "Escape"});
    expect_normal_end();
    const std::string by_keys = read_whole_file(directory.at("snapshot.zq1"));
    EXPECT_EQ(by_mouse, by_keys);

    std::filesystem::remove(directory.at("snapshot.zq1"));
    window = start_viewer();
    xdotool(*server, {"key", "F3", "Escape"});
    expect_normal_end();
    EXPECT_NE(read_whole_file(directory.at("snapshot.zq1")), by_keys);
}

TEST_F(WindowProgram, AFileDroppedOnTheWindowOpens) {
    // A drop by the X11 drag-and-drop protocol, as from a file manager.
    std::filesystem::copy_file(std::string(VARNETIDE_SOURCE_DIR) + "/samples/sphere.zdf",
                               directory.at("Sphere.ZDF"));
    std::string window = start_viewer();
    ASSERT_TRUE(x_drop_file(*server, window, directory.at("Sphere.ZDF")));
    std::string shown = directory.at("Sphere.ZDF");
    for (char& c : shown)
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The title names the new model once it is up; then F2 names it too.
    std::string title;
    for (int i = 0; i < 200 && title != "Varnetide - " + shown + "\n"; ++i) {
        title = xdotool(*server, {"getwindowname", window}).out;
        if (title != "Varnetide - " + shown + "\n") usleep(50000);
    }
    EXPECT_EQ(title, "Varnetide - " + shown + "\n");
    xdotool(*server, {"key", "F2", "Escape"});
    expect_normal_end();
    const std::string info = read_whole_file(directory.at("info.txt"));
    EXPECT_TRUE(info.starts_with("Model       : (" + shown + ")\n")) << info;
}

TEST_F(WindowProgram, AWatchedModelWrittenInTwoStepsReloadsOnceAfterTheSecond) {
    // A cube of side 2, then of side 4 written in two steps by one writer;
    // -Q traces each model given back ("{Model}"), so reloads can be counted.
    auto cube = [](int h) {
        std::string text = "cube\n";
        const int c[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                             {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
        const int faces[4][3] = {{0, 1, 2}, {4, 5, 6}, {0, 1, 5}, {2, 3, 7}};
        for (const auto& f : faces) {
            for (int k : f)
                text += std::to_string(c[k][0]) + " " + std::to_string(c[k][1]) + " " +
                        std::to_string(c[k][2]) + " ";
            text += "\n";
        }
        return text;
    };
    std::filesystem::create_directory(directory.at("samples"));
    write_whole_file(directory.at("samples/knot.raw"), cube(1));
    std::string window = start_viewer({"-W", "-Q", "100"});
    ASSERT_TRUE(probe->wait_for("Maxima in xyz"));
    const std::string text = cube(2);
    const int fd = open(directory.at("samples/knot.raw").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), 30), 30);
    // Half written: F2 still shows the old cube, and nothing was given back.
    xdotool(*server, {"key", "F2"});
    for (int i = 0; i < 100 && !file_exists(directory.at("info.txt")); ++i)
        usleep(50000);
    usleep(500000);
    probe->wait_for("{Model}", 1);
    EXPECT_EQ(probe->out.find("{Model}"), std::string::npos) << probe->out;
    ASSERT_EQ(write(fd, text.data() + 30, text.size() - 30),
              static_cast<ssize_t>(text.size() - 30));
    close(fd);
    EXPECT_TRUE(probe->wait_for("{Model}"));
    xdotool(*server, {"key", "F2", "Escape"});
    expect_normal_end();
    std::size_t reloads = 0;
    for (std::size_t at = probe->out.find("{Model}"); at != std::string::npos;
         at = probe->out.find("{Model}", at + 1))
        ++reloads;
    EXPECT_EQ(reloads, 1u) << probe->out;
    const std::string info = read_whole_file(directory.at("info.txt"));
    EXPECT_NE(info.find("Minima xyz  : (-1 -1 -1)\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Minima xyz  : (-2 -2 -2)\n"), std::string::npos) << info;
}

TEST_F(WindowProgram, F12WritesThePictureTheWindowShows) {
    // The plain picture (16 colours, a 4-bit file) and the shaded one (F5:
    // shades beyond the 16, an 8-bit file).
    struct Case {
        const char* key;  // before the screenshots, or null
        int bit_depth;
    };
    const Case cases[] = {{nullptr, 4}, {"F5", 8}};
    for (const Case& c : cases) {
        for (const auto& entry : std::filesystem::directory_iterator(directory.path))
            if (entry.path().extension() == ".png") std::filesystem::remove(entry.path());
        std::string window = start_viewer();
        if (c.key != nullptr) xdotool(*server, {"key", c.key});
        // Screenshots until two in a row agree: the picture is complete then.
        RgbImage picture;
        std::string last;
        for (int shot = 1; shot < 40; ++shot) {
            xdotool(*server, {"key", "F12"});
            char name[32];
            std::snprintf(name, sizeof name, "screen%03d.png", shot);
            for (int wait = 0; wait < 100 && !file_exists(directory.at(name)); ++wait)
                usleep(50000);
            RgbImage next = png_read_rgb(directory.at(name));
            ASSERT_EQ(next.width, 640) << name;
            ASSERT_EQ(next.height, 480) << name;
            last = directory.at(name);
            if (next == picture) break;
            picture = next;
            usleep(200000);
        }
        const std::string file = read_whole_file(last);
        ASSERT_GT(file.size(), 25u);
        EXPECT_EQ(file[24], c.bit_depth) << c.bit_depth;
        // The window shows the same picture, twice as large.
        RgbImage shown = x_window_image(*server, window);
        ASSERT_EQ(shown.width, 1280);
        ASSERT_EQ(shown.height, 960);
        int wrong = 0;
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x) {
                std::size_t at = (static_cast<std::size_t>(y) * shown.width + x) * 3;
                std::size_t from = (static_cast<std::size_t>(y / 2) * picture.width + x / 2) * 3;
                wrong += shown.rgb[at] != picture.rgb[from] ||
                         shown.rgb[at + 1] != picture.rgb[from + 1] ||
                         shown.rgb[at + 2] != picture.rgb[from + 2];
            }
        }
        EXPECT_EQ(wrong, 0) << c.bit_depth;
        xdotool(*server, {"key", "Escape"});
        expect_normal_end();
    }
}

TEST_F(WindowProgram, MinusPWritesTheFileF12WritesAfterTheSameStart) {
    // Plain, and shaded with coloured side views: F12 once the window's
    // picture is complete, then -P with no display, byte for byte.
    const std::vector<std::vector<std::string>> starts = {{}, {"-s", "-c"}};
    for (const std::vector<std::string>& options : starts) {
        for (const auto& entry : std::filesystem::directory_iterator(directory.path))
            if (entry.path().extension() == ".png") std::filesystem::remove(entry.path());
        start_viewer(options);
        std::string last, previous;
        for (int shot = 1; shot < 40; ++shot) {
            xdotool(*server, {"key", "F12"});
            char name[32];
            std::snprintf(name, sizeof name, "screen%03d.png", shot);
            for (int wait = 0; wait < 100 && !file_exists(directory.at(name)); ++wait)
                usleep(50000);
            last = read_whole_file(directory.at(name));
            if (!last.empty() && last == previous) break;
            previous = last;
            usleep(200000);
        }
        xdotool(*server, {"key", "Escape"});
        expect_normal_end();
        std::vector<std::string> arguments = options;
        for (const char* a : {"-P", "picture.png", "samples/knot.raw"})
            arguments.push_back(a);
        RunOptions run;
        run.directory = directory.path;
        run.environment = {"DISPLAY", "WAYLAND_DISPLAY"};
        const RunResult written = run_program(arguments, run);
        ASSERT_EQ(written.code, 0) << written.out;
        EXPECT_FALSE(last.empty());
        EXPECT_TRUE(read_whole_file(directory.at("picture.png")) == last) << options.size();
    }
}

TEST_F(WindowProgram, ClosingTheWindowEnds) {
    std::string window = start_viewer();
    ASSERT_TRUE(x_close_window(*server, window));
    expect_normal_end();
}

}  // namespace
}  // namespace vt
