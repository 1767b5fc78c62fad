// The viewer when its display fails: none to be had, or the X server ending
// while the window is open; and screenshots beside names already taken by a
// directory or a link to a full disk. Skipped where Xvfb or xdotool are not
// installed.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/x_server.h"

namespace vt {
namespace {

const std::string sample = std::string(VARNETIDE_SOURCE_DIR) + "/samples/scene.raw";

TEST(WindowFaults, NoDisplayGivesNoWindowAndTheRunGoesOn) {
    // Standard input is no terminal either: no key source, the loop ends at
    // once as after Esc.
    for (const char* display : {"DISPLAY=", "DISPLAY=:9876"}) {
        TempDir directory;
        RunOptions options;
        options.directory = directory.path;
        options.environment = {display, "WAYLAND_DISPLAY="};
        RunResult result = run_program({"-m", "4000", sample}, options);
        EXPECT_TRUE(result.out.ends_with("Maxima in xyz  : (4 4 3)\nEnd\n\n"))
            << display << ": " << result.out << result.err;
        EXPECT_EQ(result.code, 0) << display;
    }
}

class WindowFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_tools_present()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        server = std::make_unique<XServer>();
        ASSERT_FALSE(server->display.empty()) << "Xvfb did not start";
    }
    std::string start_viewer() {
        viewer = std::make_unique<Background>(
            VARNETIDE_BINARY, std::vector<std::string>{"-m", "4000", sample}, directory.path,
            std::vector<std::string>{server->environment()});
        std::string window = x_find_window(*server, "^Varnetide - ");
        EXPECT_FALSE(window.empty()) << viewer->out << viewer->err;
        xdotool(*server, {"windowfocus", "--sync", window});
        return window;
    }

    std::unique_ptr<XServer> server;
    std::unique_ptr<Background> viewer;
    TempDir directory;
};

TEST_F(WindowFaultTest, DisplayLostWhileTheWindowIsOpen) {
    // The viewer runs on a terminal with its window open; the X server then
    // dies. The run ends at once through the program's error routine, with
    // code 255 and the terminal's modes given back; the display library says
    // nothing of its own.
    std::thread killer([&] {
        if (x_find_window(*server, "^Varnetide - ").empty()) return;
        kill(server->pid, SIGKILL);
        int status = 0;
        waitpid(server->pid, &status, 0);
        server->pid = -1;
    });
    PtyOptions options;
    options.directory = directory.path;
    options.environment = {server->environment()};
    PtyResult result = run_on_pty({"-m", "4000", sample}, {}, options);
    killer.join();
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(server->pid, -1) << "the window never appeared: " << result.output;
    const std::string output = without_carriage_returns(result.output);
    EXPECT_TRUE(
        output.ends_with("Maxima in xyz  : (4 4 3)\n\n\nError: Lost the connection to "
                         "the display (" +
                         server->display + ")\n\n"))
        << output;
    EXPECT_EQ(output.find("X connection"), std::string::npos) << output;
    EXPECT_EQ(result.code, 255);
    EXPECT_TRUE(result.modes_restored);
}

TEST_F(WindowFaultTest, ScreenshotsGoBesideNamesAlreadyTaken) {
    std::filesystem::create_directory(directory.at("screen001.png"));
    std::filesystem::create_symlink("/dev/full", directory.at("screen002.png"));
    start_viewer();
    xdotool(*server, {"key", "F12"});
    for (int wait = 0; wait < 200 && !file_exists(directory.at("screen003.png")); ++wait)
        usleep(50000);
    xdotool(*server, {"key", "Escape"});
    ASSERT_TRUE(viewer->wait_exit()) << viewer->out;
    EXPECT_TRUE(viewer->out.ends_with("\nEnd\n\n")) << viewer->out;
    EXPECT_EQ(viewer->code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(directory.at("screen001.png")));
    EXPECT_TRUE(std::filesystem::is_symlink(directory.at("screen002.png")));
    RgbImage shot = png_read_rgb(directory.at("screen003.png"));
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    // Nothing else is left in the folder: no temporary file of the writer.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3);
}

}  // namespace
}  // namespace vt
