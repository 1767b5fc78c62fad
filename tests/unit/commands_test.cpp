// The camera and view commands, and the files they write for a renderer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "geometry_fixture.h"
#include "interaction/commands.h"
#include "interaction/keymap.h"
#include "shell/options.h"
#include "support/process.h"

namespace vt {
namespace {

class CommandsTest : public GeometryTest {
protected:
    void SetUp() override {
        GeometryTest::SetUp();
        build_box_model({-1, -1, -1}, {1, 1, 1});
        pane_setup(0);
    }

    // One pass's command, as the loop runs it after the key poll.
    static void run(Command command) {
        command_state().current_command = command;
        execute_command();
    }

    static double distance(const Camera& c) {
        return length(
            Vec3{c.target.x - c.location.x, c.target.y - c.location.y, c.target.z - c.location.z});
    }

    static double apart(const Vec3& a, const Vec3& b) {
        return length(Vec3{a.x - b.x, a.y - b.y, a.z - b.z});
    }

    // A camera of round numbers, so that the files can be written out by hand.
    static void set_round_camera() {
        Camera& c = camera();
        c.location = {3, 4, 5};
        c.target = {0.5f, -0.25f, 0};
        c.up = {0, 0, 1};
        c.perspective = 0.04f;
        c.scale = 25;
    }
};

TEST_F(CommandsTest, MovesTurnsAndOrbitsKeepTheDistanceToTheTarget) {
    const Command commands[] = {cmd_move_forward, cmd_move_back,   cmd_move_up,  cmd_move_down,
                                cmd_move_left,    cmd_move_right,  cmd_turn_up,  cmd_turn_down,
                                cmd_turn_left,    cmd_turn_right,  cmd_model_up, cmd_model_down,
                                cmd_model_left,   cmd_model_right, cmd_roll_cw,  cmd_roll_ccw};
    view_flags().z_lock = 0;
    for (Command command : commands) {
        const Camera before = camera();
        for (int i = 0; i < 20; ++i)
            run(command);
        EXPECT_NEAR(distance(camera()), distance(before), 1e-4 * distance(before)) << int(command);
        EXPECT_NEAR(length(camera().up), 1, 1e-5) << int(command);
        EXPECT_EQ(view_flags().redraw_stage, 0);
    }
}

TEST_F(CommandsTest, ForwardAndBackAreLinear) {
    const Camera before = camera();
    const double d = distance(before);
    run(cmd_move_forward);
    // moveStep 0.01: a press forward moves 2 % of the distance, sideways and up 1 %.
    EXPECT_NEAR(apart(camera().location, before.location), 0.02 * d, 1e-5 * d);
    for (int i = 0; i < 9; ++i)
        run(cmd_move_forward);
    for (int i = 0; i < 10; ++i)
        run(cmd_move_back);
    EXPECT_NEAR(apart(camera().location, before.location), 0, 1e-5 * d);
    EXPECT_NEAR(apart(camera().target, before.target), 0, 1e-5 * d);

    const Command sideways[] = {cmd_move_left, cmd_move_right, cmd_move_up, cmd_move_down};
    for (Command command : sideways) {
        const Camera start = camera();
        run(command);
        EXPECT_NEAR(apart(camera().location, start.location), 0.01 * d, 1e-5 * d) << int(command);
        EXPECT_NEAR(apart(camera().target, start.target), 0.01 * d, 1e-5 * d) << int(command);
    }
}

TEST_F(CommandsTest, TurnsAndOrbitsGoTheWayTheyAreNamed) {
    // Looking along +y with up +z: right is +x, a turn up lifts the target,
    // a turn left swings it to -x.
    Camera& c = camera();
    c.location = {0, -10, 0};
    c.target = {0, 0, 0};
    c.up = {0, 0, 1};
    run(cmd_turn_up);
    EXPECT_GT(c.target.z, 0);
    EXPECT_NEAR(c.location.y, -10, 1e-6);
    EXPECT_NEAR(executor_state().right_vector.x, 1, 1e-6);
    c.target = {0, 0, 0};
    c.up = {0, 0, 1};
    run(cmd_turn_left);
    EXPECT_LT(c.target.x, 0);
    EXPECT_NEAR(c.up.z, 1, 1e-6);  // a turn sideways keeps up
}

TEST_F(CommandsTest, ZoomInThenOutRestoresScaleAndTurnStep) {
    const Camera before = camera();
    run(cmd_zoom_in);
    EXPECT_NEAR(camera().scale, before.scale * 1.1, 1e-5 * before.scale);
    run(cmd_zoom_out);
    EXPECT_NEAR(camera().scale, before.scale, 1e-6 * before.scale);
    EXPECT_NEAR(camera().turnStep, before.turnStep, 1e-6 * before.turnStep);
    run(cmd_step_up);
    EXPECT_FLOAT_EQ(camera().moveStep, 0.015f);
    run(cmd_step_down);
    EXPECT_FLOAT_EQ(camera().moveStep, 0.01f);
    EXPECT_EQ(apart(camera().location, before.location), 0);  // the camera does not move
}

TEST_F(CommandsTest, NextViewCyclesThroughFourModesAndResetGoesBack) {
    const std::int16_t expected[] = {1, 2, 3, 0, 1};
    for (std::int16_t mode : expected) {
        run(cmd_next_view);
        EXPECT_EQ(pane_state().main_view_mode, mode);
        EXPECT_FLOAT_EQ(camera().moveStep, mode == 0 ? 0.01f : 0.0001f);
    }
    view_flags().draw_points = 1;
    run(cmd_reset);
    EXPECT_EQ(pane_state().main_view_mode, 0);
    EXPECT_EQ(view_flags().draw_points, 0);
    EXPECT_EQ(view_flags().z_lock, 1);
    EXPECT_EQ(view_flags().draw_extra, 1);
}

TEST_F(CommandsTest, ZLockUnlocksKeepingUpAndLocksOntoTheVertical) {
    Camera& c = camera();
    c.location = {0, -10, 5};
    c.target = {0, 0, 0};
    c.up = {1, 0, 0};
    ASSERT_EQ(view_flags().z_lock, 1);
    run(cmd_z_lock);  // after start-up the first press unlocks
    EXPECT_EQ(view_flags().z_lock, 0);
    EXPECT_EQ(c.up.x, 1);
    run(cmd_z_lock);
    EXPECT_EQ(view_flags().z_lock, 1);
    // The world's z made perpendicular to the line of sight (0, 10, -5) / |.|.
    EXPECT_NEAR(c.up.x, 0, 1e-6);
    EXPECT_NEAR(c.up.y, 1 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(c.up.z, 2 / std::sqrt(5.0), 1e-6);

    // Looking straight down there is no such vector: up stays.
    c.location = {0, 0, 10};
    c.up = {0, 1, 0};
    run(cmd_z_lock);
    run(cmd_z_lock);
    EXPECT_EQ(view_flags().z_lock, 1);
    EXPECT_EQ(c.up.x, 0);
    EXPECT_EQ(c.up.y, 1);
    EXPECT_EQ(c.up.z, 0);
}

TEST_F(CommandsTest, RollUnderZLockChangesNothing) {
    view_flags().redraw_stage = 7;
    const Camera before = camera();
    // What the slices drew so far stays in the main pane.
    const GfxState& screen = gfx_state();
    ASSERT_GT(screen.width, 20);
    pane_viewport(0, 0);
    gfx_set_color(9);
    gfx_move_to(10, 10);
    gfx_line_to(11, 10);
    const std::vector<std::uint8_t> drawn = screen.pixels;
    run(cmd_roll_cw);
    // Only the strip's banner changed: every pixel of colour 9 is still there.
    ASSERT_NE(std::count(drawn.begin(), drawn.end(), 9), 0);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i] == 9) {
            EXPECT_EQ(screen.pixels[i], 9) << i;
        }
    }
    EXPECT_EQ(view_flags().redraw_stage, 7);
    EXPECT_EQ(camera().up.x, before.up.x);
    EXPECT_EQ(camera().up.z, before.up.z);
    EXPECT_EQ(command_state().last_banner, cmd_roll_cw);  // the banner still shows
    // and the slices still to come draw into the main pane, not the strip
    EXPECT_EQ(gfx_state().clip_left, 5);
    view_flags().z_lock = 0;
    run(cmd_roll_cw);
    EXPECT_EQ(view_flags().redraw_stage, 0);
    EXPECT_NE(camera().up.x, before.up.x);
}

TEST_F(CommandsTest, LongSessionsNeverLeaveTheRangeOfFloats) {
    struct Case {
        Command command;
        int presses;
    };
    const Case cases[] = {{cmd_zoom_in, 2000},     {cmd_zoom_out, 2000},   {cmd_step_up, 500},
                          {cmd_move_forward, 300}, {cmd_step_down, 500},   {cmd_move_back, 300},
                          {cmd_move_up, 300},      {cmd_model_left, 3000}, {cmd_model_up, 3000}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.presses; ++i)
            run(c.command);
        const Camera& cam = camera();
        EXPECT_TRUE(finite(cam.location) && finite(cam.target) && finite(cam.up)) << int(c.command);
        EXPECT_TRUE(std::isfinite(cam.scale) && cam.scale > 0) << int(c.command);
        EXPECT_TRUE(std::isfinite(cam.moveStep) && cam.moveStep > 0) << int(c.command);
        EXPECT_TRUE(std::isfinite(cam.turnStep) && cam.turnStep > 0) << int(c.command);
        EXPECT_GT(distance(cam), 0) << int(c.command);
        // Up stays a unit vector, however many turns it took.
        EXPECT_NEAR(std::sqrt(double(cam.up.x) * cam.up.x + double(cam.up.y) * cam.up.y +
                              double(cam.up.z) * cam.up.z),
                    1.0, 1e-6)
            << int(c.command);
    }
}

TEST_F(CommandsTest, SortAndScrambleSetTheOrderFlag) {
    run(cmd_sort);
    EXPECT_EQ(view_flags().sorted_order, 1);
    EXPECT_EQ(command_state().last_banner, cmd_sort);
    run(cmd_scramble);  // suppressed banner: last_banner stays 8 (Scramble is 8 too)
    EXPECT_EQ(view_flags().sorted_order, 0);
}

TEST_F(CommandsTest, DrawExtraTogglesTheSideMarkersWithTheFlag) {
    pane_draw_state().side_markers_none = 0;
    run(cmd_draw_extra);
    EXPECT_EQ(view_flags().draw_extra, 0);
    run(cmd_draw_extra);
    EXPECT_EQ(view_flags().draw_extra, 1);
    run(cmd_draw_points);
    EXPECT_EQ(view_flags().draw_points, 1);
}

// The output files, to the byte, in a directory of their own.
class OutputFilesTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(directory_.path.c_str()), 0);
        viewer_options().model_path = "models\\cube.raw";
    }
    void TearDown() override {
        EXPECT_EQ(chdir(previous_), 0);
        CommandsTest::TearDown();
    }
    TempDir directory_;
    char previous_[4096] = {};
};

const std::string rule = "---------------------------------------------------------";

TEST_F(OutputFilesTest, InfoBlocksAreAppended) {
    set_round_camera();
    run(cmd_write_info);
    run(cmd_write_info);
    const std::string block = "Model       : (models\\cube.raw)\n" + rule +
                              "\n"
                              "Minima xyz  : (-1 -1 -1)\n"
                              "Maxima xyz  : (1 1 1)\n"
                              "Center      : (0 0 0)\n\n"
                              "Camera\n" +
                              rule +
                              "\n"
                              "Perspective : 0.04\n"
                              "Scale       : 12.5\n"
                              "Location    : (3 4 5)\n"
                              "Looking at  : (0.5 -0.25 0)\n"
                              "Up vector   : (0 0 1)\n"
                              "\n" +
                              rule + "\n\n";
    EXPECT_EQ(read_whole_file(directory_.at("info.txt")), block + block);
    EXPECT_EQ(view_flags().redraw_stage, 0);
}

TEST_F(OutputFilesTest, SnapshotLinesAreAppended) {
    set_round_camera();
    run(cmd_write_snapshot);
    run(cmd_write_snapshot);
    const std::string line = "vport_float11 : 0.04 12.5 3 4 5 0.5 -0.25 0 0 0 1 \n";
    EXPECT_EQ(read_whole_file(directory_.at("snapshot.zq1")), line + line);
    // The banner went to the strip; the snapshot makes the main pane current again.
    EXPECT_EQ(gfx_state().clip_left, 5);
    EXPECT_EQ(gfx_state().clip_top, 5);
}

TEST_F(OutputFilesTest, SceneIsRewrittenWithFourLightsOnAlternateCorners) {
    // An off-centre box, so that every corner is told apart.
    build_box_model({1, 2, 3}, {4, 6.5f, 8});
    set_round_camera();
    write_whole_file(directory_.at("snapshot.zqf"), "an old scene that is much longer\n");
    run(cmd_write_scene);
    run(cmd_write_scene);
    const std::string scene =
        "#zqf 0.02;\n\n"
        "[lights];\n"
        "light = {intensity = 1, color_rgb = (0.9, 0.7, 0.5), location = (1, 2, 3)};\n"
        "light = {intensity = 1, color_rgb = (0.6, 0.8, 0.8), location = (4, 6.5, 3)};\n"
        "light = {intensity = 1, color_rgb = (0.8, 0.6, 0.6), location = (1, 6.5, 8)};\n"
        "light = {intensity = 1, color_rgb = (0.5, 0.5, 0.9), location = (4, 2, 8)};\n\n"
        "[cameras];\n"
        "camera = {perspective = 0.04, scale = 12.5, location = (3, 4, 5), "
        "target = (0.5, -0.25, 0), up = (0, 0, 1)};\n\n"
        "#end;\n\n";
    EXPECT_EQ(read_whole_file(directory_.at("snapshot.zqf")), scene);
}

TEST_F(OutputFilesTest, TheFilesAreWrittenWhenStandardInputIsClosed) {
    // Started with standard input closed, a file the program opens gets
    // descriptor 0, which is as good as any other.
    build_box_model({1, 2, 3}, {4, 6.5f, 8});
    set_round_camera();
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    run(cmd_write_scene);
    run(cmd_write_info);
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_NE(read_whole_file(directory_.at("snapshot.zqf")).find("[cameras];"), std::string::npos);
    EXPECT_NE(read_whole_file(directory_.at("info.txt")).find("Camera"), std::string::npos);
}

TEST_F(OutputFilesTest, FilesThatCannotBeWrittenAreLeftAsTheyWere) {
    // Directories of the files' names cannot be opened; /dev/full takes no bytes.
    ASSERT_EQ(mkdir(directory_.at("info.txt").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(directory_.at("snapshot.zqf").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/full", directory_.at("snapshot.zq1").c_str()), 0);
    set_round_camera();
    run(cmd_write_info);
    run(cmd_write_snapshot);
    run(cmd_write_scene);
    EXPECT_EQ(view_flags().redraw_stage, 0);
    EXPECT_FALSE(file_exists(directory_.at("snapshot.zqf.new~")));

    // A write that stops half-way (here at a file size limit of 20 bytes)
    // cuts the file back to what it held, and a rewrite keeps the old file.
    ASSERT_EQ(unlink(directory_.at("snapshot.zq1").c_str()), 0);
    ASSERT_EQ(rmdir(directory_.at("snapshot.zqf").c_str()), 0);
    write_whole_file(directory_.at("snapshot.zq1"), "kept\n");
    write_whole_file(directory_.at("snapshot.zqf"), "old scene\n");
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    run(cmd_write_snapshot);
    run(cmd_write_scene);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(read_whole_file(directory_.at("snapshot.zq1")), "kept\n");
    EXPECT_EQ(read_whole_file(directory_.at("snapshot.zqf")), "old scene\n");
    EXPECT_FALSE(file_exists(directory_.at("snapshot.zqf.new~")));
}

}  // namespace
}  // namespace vt
