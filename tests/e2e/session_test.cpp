// A key session of the real program on a pseudo-terminal (no display): camera
// keys typed as the terminal sends them, then F2, F3 and F4. The three files
// must hold what the same keys give in-process through the test backend,
// over the same model loaded the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/layout.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "support/process.h"

namespace vt {
namespace {

const std::string model = VARNETIDE_SOURCE_DIR "/samples/knot.raw";

// The session as the terminal sends it, and the same keys as the PC's key
// bytes: forward, model left, zoom in, turn left, up, turn right, the z lock
// off, a roll clockwise (which the lock would stop), a larger step, back,
// then F2, F3, F4.
const std::string typed = "-\x1b[D\x1b[5~\x1b[1;5D8tz\x1b[1;3C/+\x1bOQ\x1bOR\x1bOS";
const std::string pc_keys = std::string("-") + '\0' + "K" + '\0' + "I" + '\0' + "s" + "8tz" + '\0' +
                            "\x9d" + "/+" + '\0' + "<" + '\0' + "=" + '\0' + ">";

// The program's start-up with the same command line, then the keys and Esc
// through the test backend, in the directory.
void replay_in_process(const std::string& keys, const std::string& directory) {
    test_backend_reset();
    program_reset();
    std::vector<std::string> words = {"/test/varnetide", "-m", "8000", model};
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    entry_prepare(static_cast<int>(list.size()), list.data());
    graphics_open();
    test_keys_push(keys + "\x1b");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    run_loop();
    std::filesystem::current_path(before);
    graphics_close();
    test_backend_reset();
    program_reset();
}

TEST(KeySession, CameraKeysOnATerminalWriteWhatTheSameKeysGiveInProcess) {
    TempDir expected;
    replay_in_process(pc_keys, expected.path);
    const std::string line = read_whole_file(expected.at("snapshot.zq1"));
    ASSERT_EQ(line.rfind("vport_float11 : ", 0), 0u) << line;
    // The keys moved the camera: without them the line differs.
    TempDir unmoved;
    replay_in_process(std::string("\0=", 2), unmoved.path);
    ASSERT_NE(read_whole_file(unmoved.at("snapshot.zq1")), line);

    // Without a display the program shows no window and reads the terminal.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TempDir directory;
    PtyOptions options;
    options.directory = directory.path;
    // Keys typed while the model loads would be taken by the loader: the
    // session starts once it has printed its statistics, and Esc follows
    // once the last file has been written.
    const std::vector<PtyStep> steps = {
        {"Maxima in xyz", typed},
        {"", "\x1b", false, directory.at("snapshot.zqf")},
    };
    PtyResult result = run_on_pty({"-m", "8000", model}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
    const std::string output = without_carriage_returns(result.output);
    EXPECT_NE(output.find("\nEnd\n\n"), std::string::npos) << output;
    EXPECT_EQ(read_whole_file(directory.at("snapshot.zq1")), line);
    for (const char* name : {"info.txt", "snapshot.zqf"})
        EXPECT_EQ(read_whole_file(directory.at(name)), read_whole_file(expected.at(name))) << name;
}

TEST(KeySession, LocationFactorsOfTheCommandLinePlaceTheCamera) {
    // A model spanning -1 to 1 on every axis: -d 0:2:0 puts the camera twice
    // the largest extent from the centre, on +Y; F3 writes where it is.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TempDir directory;
    write_whole_file(directory.at("box.raw"), "-1 -1 -1 1 1 1 1 -1 1\n");
    PtyOptions options;
    options.directory = directory.path;
    const std::vector<PtyStep> steps = {
        {"Maxima in xyz", "\x1bOR"},
        {"", "\x1b", false, directory.at("snapshot.zq1")},
    };
    PtyResult result = run_on_pty({"-d", "0:2:0", directory.at("box.raw")}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    const std::string line = read_whole_file(directory.at("snapshot.zq1"));
    EXPECT_NE(line.find(" 0 4 0 0 0 0 "), std::string::npos) << line;
}

// The camera read back, on the real program: started with -C, F3 writes
// the line it read; moved, then F6 gives that camera back for F3 again.
TEST(KeySession, ACameraFileStartsTheViewAndF6ReturnsToIt) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TempDir directory;
    const std::string line = "vport_float11 : 0.05 5000 4 5 6 0 0.5 0 0 0 1 ";
    write_whole_file(directory.at("start.zq1"), line + "\n");
    PtyOptions options;
    options.directory = directory.path;
    // F3, forward, up, Ctrl-Left, F6, F3, Esc.
    const std::vector<PtyStep> steps = {
        {"Maxima in xyz", "\x1bOR-8\x1b[1;5D\x1b[17~\x1bOR\x1b"},
    };
    PtyResult result = run_on_pty({"-m", "8000", "-C", "start.zq1", model}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(read_whole_file(directory.at("snapshot.zq1")), line + "\n" + line + "\n");
}

// F9 and F8 step through the folder's models on the real program; F7 reads
// the model again. F2 after each names the model.
TEST(KeySession, F9AndF8StepThroughTheFolder) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TempDir directory;
    for (const char* name : {"knot.raw", "sphere.zdf", "scene.3ds"})
        write_whole_file(directory.at(name),
                         read_whole_file(std::string(VARNETIDE_SOURCE_DIR "/samples/") + name));
    PtyOptions options;
    options.directory = directory.path;
    const std::string f2 = "\x1bOQ", f7 = "\x1b[18~", f8 = "\x1b[19~", f9 = "\x1b[20~";
    const std::vector<PtyStep> steps = {
        {"Maxima in xyz", f9 + f2 + f9 + f2 + f9 + f2 + f8 + f2 + f7 + f2 + "\x1b"},
    };
    PtyResult result = run_on_pty({"-m", "8000", "knot.raw"}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0) << result.output;
    std::string models;
    const std::string text = read_whole_file(directory.at("info.txt"));
    for (std::size_t at = text.find("Model "); at != std::string::npos;
         at = text.find("Model ", at + 1))
        models += text.substr(at, text.find('\n', at) - at) + "\n";
    EXPECT_EQ(models,
              "Model       : (scene.3ds)\nModel       : (sphere.zdf)\nModel       : (knot.raw)\n"
              "Model       : (sphere.zdf)\nModel       : (sphere.zdf)\n");
    // The loads while the picture is up print nothing.
    EXPECT_EQ(result.output.find("Loading file   : scene.3ds"), std::string::npos);
}

// F7 pressed 200 times at once on the real program: the presses waiting
// fold into one reload (-Q traces each model given back, "{Model}").
TEST(KeySession, ManyF7PressesFoldIntoOneReload) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TempDir directory;
    PtyOptions options;
    options.directory = directory.path;
    std::string presses;
    for (int i = 0; i < 200; ++i)
        presses += "\x1b[18~";
    const std::vector<PtyStep> steps = {
        {"Maxima in xyz", presses + "\x1bOQ"},
        {"", "\x1b", false, directory.at("info.txt")},
    };
    PtyResult result = run_on_pty({"-m", "8000", "-Q", "1000", model}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0) << result.output;
    int reloads = 0;
    for (std::size_t at = result.output.find("{Model}"); at != std::string::npos;
         at = result.output.find("{Model}", at + 1))
        ++reloads;
    EXPECT_EQ(reloads, 1) << result.output.substr(0, 3000);
}

}  // namespace
}  // namespace vt
