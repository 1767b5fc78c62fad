// The camera and view commands, and the files they write for a renderer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "geometry_fixture.h"
#include "interaction/commands.h"
#include "interaction/keymap.h"
#include "shell/options.h"
#include "support/process.h"

namespace vt {
namespace {

// Exercises the camera and view commands and the files they write by setting up shared state,
// running commands one after another and checking what they leave behind. A command takes its
// input from that state and returns nothing, so the tests read the camera, the view flags, the
// panes, the banner and the screen's pixels afterwards. The first fixture supplies a box model and
// the starting camera; the one derived from it also moves into a temporary directory, because the
// output files have relative names. Within a test, state carries over from one command to the
// next, so tests reset the camera or the lock wherever a known start matters.
class CommandsTest : public GeometryTest {
protected:
    // The tests start from what this leaves behind: a box from -1 to 1 on each axis, moveStep 0.01
    // and the z lock on. Those that need the lock off clear it themselves.
    void SetUp() override {
        GeometryTest::SetUp();
        build_box_model({-1, -1, -1}, {1, 1, 1});
        pane_setup(0);
    }

    // One pass's command, as the loop runs it after the key poll.
    static void run(Command command) {
        // execute_command takes no argument, so the command has to be in the shared state before
        // the call.
        command_state().current_command = command;
        execute_command();
    }

    // Length of the line of sight. Moves scale with it, and moves, turns and orbits must preserve
    // it.
    static double distance(const Camera& c) {
        return length(
            Vec3{c.target.x - c.location.x, c.target.y - c.location.y, c.target.z - c.location.z});
    }

    static double apart(const Vec3& a, const Vec3& b) {
        return length(Vec3{a.x - b.x, a.y - b.y, a.z - b.z});
    }

    // A camera of round numbers, so that the files can be written out by hand.
    static void set_round_camera() {
        // camera() hands out the shared camera, so these writes take effect at once. Fields not
        // named here, such as the steps, keep their values. The scale of 25 appears as 12.5 in the
        // files.
        Camera& c = camera();
        c.location = {3, 4, 5};
        c.target = {0.5f, -0.25f, 0};
        c.up = {0, 0, 1};
        c.perspective = 0.04f;
        c.scale = 25;
    }
};

// A copy of the camera is taken before each command, so the 20 presses are measured against their
// own start and rounding from earlier commands does not add up. The tolerance is relative to the
// distance.
TEST_F(CommandsTest, MovesTurnsAndOrbitsKeepTheDistanceToTheTarget) {
    const Command commands[] = {cmd_move_forward, cmd_move_back,   cmd_move_up,  cmd_move_down,
                                cmd_move_left,    cmd_move_right,  cmd_turn_up,  cmd_turn_down,
                                cmd_turn_left,    cmd_turn_right,  cmd_model_up, cmd_model_down,
                                cmd_model_left,   cmd_model_right, cmd_roll_cw,  cmd_roll_ccw};
    // Under the lock a roll changes nothing, so the two roll commands would pass here without
    // turning anything.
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

// Compares single commands and sequences with a table of expected cameras. The sequences also show
// that a command works from the camera and the lock state its predecessor left, not from values of
// its own.
TEST_F(CommandsTest, CameraCommandsFromACameraOffTheAxes) {
    // Location, target and up after each sequence, reckoned apart from the
    // program in double precision from the commands' formulas; the starting
    // up is a unit vector across the line of sight, on none of the axes.
    struct Case {
        // Run in this order from the same starting camera. The three vectors are the state after
        // the last of them.
        std::vector<Command> commands;
        Vec3 location, target, up;
    };
    // The line of sight is (-3.5, 4, -3), of length 6.103. Forward moves both ends by 2 * 0.05 of
    // it, (-0.35, 0.4, -0.3), so the location becomes (3.65, -2.6, 2.2). Up moves both ends along
    // the up vector by 0.05 * 6.103 = 0.305. With the lock on, model_left and model_right turn
    // about the vertical through the model's centre, so z stays 2.5, while the level offset (3,
    // -5) becomes (4.3436, -3.8901), of the same length.
    const Case cases[] = {
        {{cmd_move_forward},
         {3.65f, -2.6f, 2.2f},
         {0.15f, 1.4f, -0.8f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_move_back},
         {4.35f, -3.4f, 2.8f},
         {0.85f, 0.6f, -0.2f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_move_up},
         {4.067373f, -2.785947f, 2.706802f},
         {0.5673733f, 1.214053f, -0.293198f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_move_down},
         {3.932627f, -3.214053f, 2.293198f},
         {0.4326267f, 0.7859468f, -0.706802f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_move_left},
         {3.759249f, -3.085477f, 2.666907f},
         {0.2592494f, 0.9145234f, -0.3330931f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_move_right},
         {4.240751f, -2.914523f, 2.333093f},
         {0.7407506f, 1.085477f, -0.6669069f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_turn_up},
         {4.0f, -3.0f, 2.5f},
         {0.8374671f, 1.770782f, 0.3815047f},
         {0.3303059f, 0.5572497f, 0.7618207f}},
        {{cmd_turn_down},
         {4.0f, -3.0f, 2.5f},
         {0.3020668f, 0.06975033f, -1.261904f},
         {0.1024472f, 0.8176597f, 0.5665132f}},
        {{cmd_turn_left},
         {4.0f, -3.0f, 2.5f},
         {-0.3868281f, 0.5806349f, 0.2229859f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_turn_right},
         {4.0f, -3.0f, 2.5f},
         {1.526362f, 1.259898f, -1.103385f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_roll_cw},
         {4.0f, -3.0f, 2.5f},
         {0.5f, 1.0f, -0.5f},
         {0.4440592f, 0.7528835f, 0.4857756f}},
        {{cmd_roll_ccw},
         {4.0f, -3.0f, 2.5f},
         {0.5f, 1.0f, -0.5f},
         {-0.02222575f, 0.5873327f, 0.8090404f}},
        {{cmd_model_up},
         {3.314156f, -4.089438f, 0.9527981f},
         {0.3686821f, 0.9970483f, -0.6909277f},
         {0.3803864f, 0.4764284f, 0.7926677f}},
        {{cmd_model_down},
         {4.351053f, -1.487647f, 3.780875f},
         {0.6091715f, 1.068558f, -0.3074181f},
         {0.041447f, 0.8637878f, 0.5021482f}},
        {{cmd_model_left},
         {5.58819f, -2.419055f, 1.381275f},
         {0.8215789f, 0.89709f, -0.4982477f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_model_right},
         {2.134501f, -3.163946f, 3.277449f},
         {0.2137566f, 1.162601f, -0.575048f},
         {0.2207774f, 0.7014367f, 0.6776753f}},
        {{cmd_z_lock},
         {4.0f, -3.0f, 2.5f},
         {0.5f, 1.0f, -0.5f},
         {-0.3236808f, 0.3699209f, 0.8708555f}},
        {{cmd_z_lock, cmd_model_left},
         {5.343611f, -1.890122f, 2.5f},
         {0.817852f, 0.8969034f, -0.5f},
         {-0.4185432f, 0.2577447f, 0.8708555f}},
        {{cmd_z_lock, cmd_model_right},
         {2.388408f, -3.663243f, 2.5f},
         {0.2268115f, 1.192424f, -0.5f},
         {-0.199905f, 0.4490532f, 0.8708555f}},
        {{cmd_z_lock, cmd_roll_cw},
         {4.0f, -3.0f, 2.5f},
         {0.5f, 1.0f, -0.5f},
         {-0.3236808f, 0.3699209f, 0.8708555f}},
        {{cmd_turn_up, cmd_model_left, cmd_move_right, cmd_roll_cw, cmd_move_forward},
         {5.319748f, -1.863843f, 1.096725f},
         {0.8755319f, 2.188658f, 0.05933683f},
         {0.4930299f, 0.6797047f, 0.5430681f}},
        {{cmd_model_up, cmd_turn_left, cmd_move_up, cmd_z_lock, cmd_model_right, cmd_z_lock,
          cmd_turn_down, cmd_move_back},
         {1.783232f, -4.925611f, 1.407362f},
         {-0.3980193f, 0.3629857f, -0.7193451f},
         {-0.1328607f, 0.32213f, 0.9373261f}},
    };
    // Everything the commands read is set again for each case, since the case before has moved the
    // camera and may have left the lock on.
    for (const Case& c : cases) {
        Camera& cam = camera();
        cam.location = {4, -3, 2.5f};
        cam.target = {0.5f, 1, -0.5f};
        cam.up = {0.2207774f, 0.7014367f, 0.6776753f};
        // Three different steps, so that a command using the wrong one misses its expected values.
        // Turns go by turnStep and rolls and orbits by rotateStep, both in radians: the up vectors
        // before and after a roll have the dot product cos 0.3 = 0.9553.
        cam.moveStep = 0.05f;
        cam.turnStep = 0.2f;
        cam.rotateStep = 0.3f;
        // Neither the origin nor the camera's target, so an orbit about the wrong point shows up.
        model_state().model_center = {1, 2, -1};
        // Starting unlocked makes the first cmd_z_lock of a sequence lock and a second one unlock.
        view_flags().z_lock = 0;
        std::string trace;
        for (Command command : c.commands) {
            run(command);
            trace += " " + std::to_string(int(command));
        }
        // Names the failing case by its command numbers, as the cases have no names.
        SCOPED_TRACE("commands" + trace);
        const Vec3* shown[3] = {&cam.location, &cam.target, &cam.up};
        const Vec3* wanted[3] = {&c.location, &c.target, &c.up};
        for (int i = 0; i < 3; ++i) {
            // The coordinates reach about 5.6, where neighbouring floats lie about 5e-7 apart, so
            // the tolerance allows a few roundings and no more.
            EXPECT_NEAR(shown[i]->x, wanted[i]->x, 2e-6) << i;
            EXPECT_NEAR(shown[i]->y, wanted[i]->y, 2e-6) << i;
            EXPECT_NEAR(shown[i]->z, wanted[i]->z, 2e-6) << i;
        }
    }
}

// Both ends move together, so the distance stays the same and every press covers the same length.
// Ten presses back therefore undo ten forward; a step that shrank with the way still to go would
// not cancel out like this.
TEST_F(CommandsTest, ForwardAndBackAreLinear) {
    const Camera before = camera();
    const double d = distance(before);
    run(cmd_move_forward);
    // moveStep 0.01: a press forward moves 2 % of the distance, sideways and up 1 %.
    EXPECT_NEAR(apart(camera().location, before.location), 0.02 * d, 1e-5 * d);
    // Nine more make ten with the press above, matching the ten back.
    for (int i = 0; i < 9; ++i)
        run(cmd_move_forward);
    for (int i = 0; i < 10; ++i)
        run(cmd_move_back);
    EXPECT_NEAR(apart(camera().location, before.location), 0, 1e-5 * d);
    EXPECT_NEAR(apart(camera().target, before.target), 0, 1e-5 * d);

    const Command sideways[] = {cmd_move_left, cmd_move_right, cmd_move_up, cmd_move_down};
    for (Command command : sideways) {
        // Taken afresh for each command, as the moves are not undone in between. The distance d
        // from the start of the test still holds, because moves preserve it.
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
    // The camera is the pivot of a turn: the target swings and the location stays at y = -10.
    run(cmd_turn_up);
    EXPECT_GT(c.target.z, 0);
    EXPECT_NEAR(c.location.y, -10, 1e-6);
    // The command leaves its sideways direction in the executor's state. Sight +y crossed with up
    // +z gives +x.
    EXPECT_NEAR(executor_state().right_vector.x, 1, 1e-6);
    // The turn up tilted both the target and the up vector, so both are put back before the
    // sideways turn is judged.
    c.target = {0, 0, 0};
    c.up = {0, 0, 1};
    run(cmd_turn_left);
    EXPECT_LT(c.target.x, 0);
    EXPECT_NEAR(c.up.z, 1, 1e-6);  // a turn sideways keeps up
}

// One press in multiplies the scale by 1.1 and one press out takes it back. The turn step has to
// return as well, or repeated zooming would gradually change how far a turn goes.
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
    // Compared exactly: zooms and step changes must not touch the location even by a rounding.
    EXPECT_EQ(apart(camera().location, before.location), 0);  // the camera does not move
}

// Starting from mode 0, the fourth press wraps round to 0 and the fifth shows that the cycle goes
// on. It also leaves mode 1 behind, so the reset has a mode to undo. The step is 0.01 in mode 0
// and 0.0001 in the others.
TEST_F(CommandsTest, NextViewCyclesThroughFourModesAndResetGoesBack) {
    const std::int16_t expected[] = {1, 2, 3, 0, 1};
    for (std::int16_t mode : expected) {
        run(cmd_next_view);
        EXPECT_EQ(pane_state().main_view_mode, mode);
        EXPECT_FLOAT_EQ(camera().moveStep, mode == 0 ? 0.01f : 0.0001f);
    }
    // Switched on by hand, so that the reset has a flag to clear.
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
    // Perpendicular to the line of sight but far from the vertical, so unlocking and locking can
    // be told apart: the first keeps this vector, the second replaces it.
    c.up = {1, 0, 0};
    ASSERT_EQ(view_flags().z_lock, 1);
    run(cmd_z_lock);  // after start-up the first press unlocks
    EXPECT_EQ(view_flags().z_lock, 0);
    EXPECT_EQ(c.up.x, 1);
    run(cmd_z_lock);
    EXPECT_EQ(view_flags().z_lock, 1);
    // The world's z made perpendicular to the line of sight (0, 10, -5) / |.|.
    EXPECT_NEAR(c.up.x, 0, 1e-6);
    // World z less its part along the sight is (0, 0, 1) + 5/125 * (0, 10, -5) = (0, 0.4, 0.8),
    // which scaled to length 1 is (0, 1/√5, 2/√5).
    EXPECT_NEAR(c.up.y, 1 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(c.up.z, 2 / std::sqrt(5.0), 1e-6);

    // Steeply down, the vertical part of the sight larger than its level part.
    c.location = {-6, 0, 8};
    c.up = {0, 1, 0};
    // The lock is on at this point, so it takes two presses to work out up again: one unlocks, the
    // next locks. Here the sight is (6, 0, -8), and (0, 0, 1) + 8/100 * (6, 0, -8) = (0.48, 0,
    // 0.36), of length 0.6, gives (0.8, 0, 0.6).
    run(cmd_z_lock);
    run(cmd_z_lock);
    EXPECT_NEAR(c.up.x, 0.8, 1e-6);
    EXPECT_NEAR(c.up.y, 0, 1e-6);
    EXPECT_NEAR(c.up.z, 0.6, 1e-6);

    // Looking straight down there is no such vector: up stays.
    c.location = {0, 0, 10};
    c.up = {0, 1, 0};
    // With the sight along z, taking away its part leaves a zero vector that cannot be scaled to
    // length 1. The lock still goes on, and up keeps exactly the value it had.
    run(cmd_z_lock);
    run(cmd_z_lock);
    EXPECT_EQ(view_flags().z_lock, 1);
    EXPECT_EQ(c.up.x, 0);
    EXPECT_EQ(c.up.y, 1);
    EXPECT_EQ(c.up.z, 0);
}

TEST_F(CommandsTest, RollUnderZLockChangesNothing) {
    // Stands for a picture partly drawn. A command that starts the picture again sets this to 0,
    // so a 7 afterwards means that the drawing was left to go on.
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
    // The same command with the lock off, as the counterpart: now it rolls the camera and starts
    // the picture again.
    view_flags().z_lock = 0;
    run(cmd_roll_cw);
    EXPECT_EQ(view_flags().redraw_stage, 0);
    EXPECT_NE(camera().up.x, before.up.x);
}

// The cases run on from one another without a reset, so the order matters: the moves forward use
// the step that 500 step_ups have raised, the moves back the one that 500 step_downs have lowered.
// Unbounded growth would overflow, as 1.1 to the power 2000 is about 10^83 and a float ends near
// 3.4 * 10^38.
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
        // With location and target on one point there would be no line of sight left for later
        // commands to work from.
        EXPECT_GT(distance(cam), 0) << int(c.command);
        // Up stays a unit vector, however many turns it took.
        EXPECT_NEAR(std::sqrt(double(cam.up.x) * cam.up.x + double(cam.up.y) * cam.up.y +
                              double(cam.up.z) * cam.up.z),
                    1.0, 1e-6)
            << int(c.command);
    }
}

// The tolerance for up is as tight after 3000 turns as after one, so rounding must not build up in
// its length. The distance may drift by a thousandth over each command's presses.
TEST_F(CommandsTest, ThousandsOfTurnsKeepUpAUnitVectorAndTheDistance) {
    const Command commands[] = {cmd_turn_up, cmd_turn_down, cmd_turn_left, cmd_turn_right,
                                cmd_roll_cw, cmd_model_up,  cmd_model_left};
    view_flags().z_lock = 0;
    for (Command command : commands) {
        const double d = distance(camera());
        for (int i = 0; i < 3000; ++i)
            run(command);
        EXPECT_NEAR(length(camera().up), 1, 1e-6) << int(command);
        EXPECT_NEAR(distance(camera()), d, 1e-3 * d) << int(command);
    }
}

TEST_F(CommandsTest, SortAndScrambleSetTheOrderFlag) {
    run(cmd_sort);
    EXPECT_EQ(view_flags().sorted_order, 1);
    // The sort holds back the Scramble banner: the last banner counts as 8.
    EXPECT_EQ(int(command_state().last_banner), 8);
    // Held by value, so that the scramble cannot change the order it is compared with.
    const auto sorted = list_order();
    run(cmd_scramble);
    EXPECT_EQ(view_flags().sorted_order, 0);
    EXPECT_EQ(int(command_state().last_banner), 8);
    EXPECT_NE(list_order(), sorted);
}

// The flag starts at 1, so the first press switches it off and the second on again.
TEST_F(CommandsTest, DrawExtraTogglesTheSideMarkersWithTheFlag) {
    pane_draw_state().side_markers_none = 0;
    run(cmd_draw_extra);
    EXPECT_EQ(view_flags().draw_extra, 0);
    run(cmd_draw_extra);
    EXPECT_EQ(view_flags().draw_extra, 1);
    run(cmd_draw_points);
    EXPECT_EQ(view_flags().draw_points, 1);
}

TEST_F(CommandsTest, ACommandThatLeavesNoUsableCameraIsUndone) {
    // Far from the origin a long move forward rounds both ends to one point;
    // a move sideways by more than the floats hold goes to infinity.
    const Command commands[] = {cmd_move_forward, cmd_move_right, cmd_move_up};
    // Near 1e8 floats lie 8 apart, so the target is the very next float and the distance is 8.
    // Forward goes 2 * 1e8 * 8 = 1.6e9, to about 1.7e9, where floats lie 128 apart and the 8 is
    // lost. Sideways and up go 1e38 * 8, past the largest float.
    const float steps[] = {1e8f, 1e38f, 1e38f};
    for (int i = 0; i < 3; ++i) {
        Camera& c = camera();
        c.location = {1e8f, 1e8f, 1e8f};
        c.target = {1e8f + 8, 1e8f, 1e8f};
        c.up = {0, 0, 1};
        c.moveStep = steps[i];
        const Camera before = c;
        // A marker that is no unit vector. If it is still there afterwards, undoing the command
        // covered the executor's own vectors as well as the camera.
        executor_state().right_vector = Vec3{7, 7, 7};
        run(commands[i]);
        for (const auto& [now, was] : {std::pair{c.location, before.location},
                                       {c.target, before.target},
                                       {c.up, before.up}}) {
            EXPECT_EQ(now.x, was.x) << int(commands[i]);
            EXPECT_EQ(now.y, was.y) << int(commands[i]);
            EXPECT_EQ(now.z, was.z) << int(commands[i]);
        }
        EXPECT_EQ(executor_state().right_vector.x, 7) << int(commands[i]);
    }
}

TEST_F(CommandsTest, DrawExtraHidesOrShowsTheSideMarkersAndClearsTheMainPane) {
    side_panes_setup();
    // The screen before and after the markers are drawn, kept as copies: these are the two
    // pictures that the toggles must reproduce.
    const std::vector<std::uint8_t> plain = gfx_state().pixels;
    pane_setup(0);
    pane_store(0);
    update_side_markers();
    const std::vector<std::uint8_t> marked = gfx_state().pixels;
    const Pane side = pane_state().pane_table[1];
    // The side panes above the strip, and what is left in the main pane.
    const auto side_differs = [](const std::vector<std::uint8_t>& a) {
        int n = 0;
        for (int y = 0; y < 461; ++y)
            for (int x = 479; x < 640; ++x)
                n += gfx_state().pixels[static_cast<std::size_t>(y) * 640 + x] !=
                     a[static_cast<std::size_t>(y) * 640 + x];
        return n;
    };
    const auto main_drawn = [] {
        int n = 0;
        for (int y = 5; y <= 474; ++y)
            for (int x = 5; x <= 474; ++x)
                n += gfx_pixel(x, y) != 0;
        return n;
    };
    // If the markers changed no pixel, the hidden and shown pictures would be the same and the
    // loop below would prove nothing.
    ASSERT_GT(side_differs(plain), 0);
    // The flag starts at 1, so the first press must give the picture without markers and the
    // second the one with them.
    for (const auto* expected : {&plain, &marked}) {
        pane_viewport(0, 0);
        gfx_set_color(9);
        // Fills the whole main pane, 470 pixels each way, so that a zero count afterwards shows
        // the command cleared it.
        gfx_rectangle(gfx_fill, 0, 0, 469, 469);
        run(cmd_draw_extra);
        EXPECT_EQ(side_differs(*expected), 0) << (expected == &plain ? "hidden" : "shown");
        EXPECT_EQ(main_drawn(), 0);
    }
    // The side panes' own cameras stay.
    EXPECT_EQ(pane_state().pane_table[1].observer.z, side.observer.z);
    EXPECT_EQ(pane_state().pane_table[1].scale, side.scale);
}

// The output files, to the byte, in a directory of their own.
class OutputFilesTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // getcwd returns the buffer it was given, or null on failure, so comparing pointers is the
        // check for success.
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(directory_.path.c_str()), 0);
        // The info block prints this path as it stands, backslash included.
        viewer_options().model_path = "models\\cube.raw";
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. This happens while directory_ still exists, as members are destroyed after TearDown.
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
    // Expected text of one press, which the file must hold twice. The centre is midway between the
    // minima and maxima, and the scale of 25 is written as 12.5.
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
    // Eleven numbers: perspective, scale, then location, target and up with three each. A space
    // follows the last one too.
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
    // Two presses over an existing file must still leave a single scene, unlike the info and
    // snapshot files, which grow.
    run(cmd_write_scene);
    run(cmd_write_scene);
    // The lights take the corners (min, min, min), (max, max, min), (min, max, max) and (max, min,
    // max). Any two of them differ on exactly two axes, so no two share an edge of the box.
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

TEST_F(OutputFilesTest, EveryFileWrittenStartsThePictureAgain) {
    for (Command command : {cmd_write_info, cmd_write_snapshot, cmd_write_scene}) {
        // Set again before each command, so that the 0 found afterwards is that command's doing.
        view_flags().redraw_stage = 7;
        run(command);
        EXPECT_EQ(view_flags().redraw_stage, 0) << int(command);
        // The next picture is clipped to the whole main pane.
        redraw_step();
        redraw_step();
        EXPECT_EQ(pane_state().pane_table[0].windowRight, 471) << int(command);
        EXPECT_EQ(pane_state().pane_table[0].windowBottom, 471) << int(command);
    }
}

TEST_F(OutputFilesTest, TheFilesAreWrittenWhenStandardInputIsClosed) {
    // Started with standard input closed, a file the program opens gets
    // descriptor 0, which is as good as any other.
    build_box_model({1, 2, 3}, {4, 6.5f, 8});
    set_round_camera();
    // A duplicate keeps the real standard input open while descriptor 0 is free. A new file gets
    // the lowest free descriptor, hence 0 here. dup2 restores it before the checks open files
    // themselves.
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
    // Opening this succeeds and the write then fails for lack of space, a different path from the
    // directories, where the open already fails.
    ASSERT_EQ(symlink("/dev/full", directory_.at("snapshot.zq1").c_str()), 0);
    set_round_camera();
    run(cmd_write_info);
    run(cmd_write_snapshot);
    run(cmd_write_scene);
    // The picture starts again even though no file could be written.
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
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the program can handle.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit and leaves the hard one, so the process may raise it again. Of the
    // snapshot line, 15 bytes fit after the 5 of "kept\n" before the write stops.
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    run(cmd_write_snapshot);
    run(cmd_write_scene);
    // The limit goes back before the signal's handling does, so that no write in between can end
    // the test run.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(read_whole_file(directory_.at("snapshot.zq1")), "kept\n");
    EXPECT_EQ(read_whole_file(directory_.at("snapshot.zqf")), "old scene\n");
    EXPECT_FALSE(file_exists(directory_.at("snapshot.zqf.new~")));
}

}  // namespace
}  // namespace vt
