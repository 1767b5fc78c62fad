// The key table, the key poll and the banner rules.
#include <gtest/gtest.h>

#include <string>

#include "geometry_fixture.h"
#include "interaction/keymap.h"

namespace vt {
namespace {

class KeymapTest : public GeometryTest {};

TEST_F(KeymapTest, EveryKeyOfTheTableGivesItsCommand) {
    struct Case {
        int byte;
        Command command;
    };
    // Plain characters and the code bytes of extended keys alike.
    const Case cases[] = {
        {27, cmd_quit},
        {'<', cmd_write_info},
        {'=', cmd_write_snapshot},
        {'>', cmd_write_scene},
        {'G', cmd_reset},
        {';', cmd_help},
        {'R', cmd_scramble},
        {'S', cmd_sort},
        {'z', cmd_z_lock},
        {'p', cmd_draw_points},
        {'c', cmd_draw_extra},
        {'q', cmd_next_view},
        {'I', cmd_zoom_in},
        {'Q', cmd_zoom_out},
        {'/', cmd_step_up},
        {'*', cmd_step_down},
        {'-', cmd_move_forward},
        {'+', cmd_move_back},
        {'8', cmd_move_up},
        {'2', cmd_move_down},
        {'4', cmd_move_left},
        {'6', cmd_move_right},
        {141, cmd_turn_up},
        {145, cmd_turn_down},
        {'s', cmd_turn_left},
        {'t', cmd_turn_right},
        {157, cmd_roll_cw},
        {155, cmd_roll_ccw},
        {'H', cmd_model_up},
        {'P', cmd_model_down},
        {'K', cmd_model_left},
        {'M', cmd_model_right},
        {'@', cmd_read_camera},
        {'A', cmd_reload},
        {'B', cmd_previous_model},
        {'C', cmd_next_model},
        {'?', cmd_shade},  // F5
        // Not in the table: the 0 of an extended key, Enter, Space, letters.
        {0, cmd_none},
        {13, cmd_none},
        {' ', cmd_none},
        {'a', cmd_none},
        {'Z', cmd_none},
        {255, cmd_none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_command(static_cast<std::uint8_t>(c.byte)), c.command) << c.byte;
}

TEST_F(KeymapTest, AnExtendedKeyTakesTwoPasses) {
    test_keys_push(std::string("\0;\0-", 4));  // F1, then Alt-X (code 45, as '-')
    const Command expected[] = {cmd_none, cmd_help, cmd_none, cmd_move_forward, cmd_none};
    for (Command command : expected) {
        key_poll();
        EXPECT_EQ(command_state().current_command, command);
    }
}

TEST_F(KeymapTest, BannersShowOnceForRepeatsAndEveryTimeForToggles) {
    struct Step {
        Command command;
        Command last_after;  // last_banner after show_banner
        const char* text;    // the banner's text before the command acts
    };
    ViewFlags& flags = view_flags();
    flags.z_lock = 1;
    flags.draw_extra = 1;
    const Step steps[] = {
        {cmd_move_forward, cmd_move_forward, "Move camera forward"},
        {cmd_move_forward, cmd_move_forward, "Move camera forward"},
        {cmd_quit, cmd_move_forward, nullptr},  // no banner: last_banner stays
        {cmd_next_view, cmd_move_forward, nullptr},
        {cmd_z_lock, cmd_z_lock, "Z-axis lock off"},
        {cmd_draw_points, cmd_draw_points, "Draw points"},
        {cmd_draw_extra, cmd_draw_extra, "Don't draw extra"},
        {cmd_shade, cmd_shade, "Shade polygons"},
        {cmd_shade, cmd_shade, "Shade polygons"},  // a toggle: shown again
        {cmd_sort, cmd_sort, "Sorting ..."},
        {cmd_help, cmd_help, "Show help file"},
        {cmd_read_camera, cmd_read_camera, "Read camera"},
        {cmd_reload, cmd_reload, "Reload model"},
    };
    for (const Step& step : steps) {
        command_state().current_command = step.command;
        const char* text = banner_text(step.command);
        if (step.text == nullptr)
            EXPECT_EQ(text, nullptr) << int(step.command);
        else
            EXPECT_STREQ(text, step.text) << int(step.command);
        show_banner();
        EXPECT_EQ(command_state().last_banner, step.last_after) << int(step.command);
    }
    // The toggles name the state they switch to.
    flags.z_lock = 0;
    flags.draw_points = 1;
    flags.draw_extra = 0;
    flags.shade = 1;
    EXPECT_STREQ(banner_text(cmd_shade), "Don't shade polygons");
    EXPECT_STREQ(banner_text(cmd_z_lock), "Z-axis lock on");
    EXPECT_STREQ(banner_text(cmd_draw_points), "Draw polygons");
    EXPECT_STREQ(banner_text(cmd_draw_extra), "Draw extra");
    // A text of its own (a reload that failed): no command counts as shown.
    show_banner_text("File not found");
    EXPECT_EQ(command_state().last_banner, cmd_no_banner);
    // A banner leaves the viewport on the message strip.
    EXPECT_EQ(gfx_state().clip_left, 479);
    EXPECT_EQ(gfx_state().clip_top, 461);
}

}  // namespace
}  // namespace vt
