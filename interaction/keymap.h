// The key map and the command banner.
//
// Each pass of the interactive loop begins with key_poll: at most one key
// byte is read and looked up in the key table, which gives the pass's
// Command. The 0 that opens an extended key maps to nothing; the code byte
// after it is looked up like any other byte, so a plain character equal to an
// extended code acts as that key ('H' as Up, ';' as F1). The command executor
// first calls show_banner, which names the command in the message strip: a
// repeated command shows its banner once, the three toggles every time,
// naming the state they switch to.
//
// Callers: run_loop (key_poll), execute_command (show_banner), the redraw
// (banner_forget, declared in display/redraw.h so that the display needs
// nothing of this header) and the sort (last_banner). Owns current_command
// and last_banner.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

using Command = std::uint8_t;

enum : Command {
    cmd_none = 0,
    cmd_quit = 1,
    cmd_write_info = 2,
    cmd_write_snapshot = 3,
    cmd_write_scene = 4,
    cmd_reset = 5,
    cmd_no_banner = 6,  // produced by no key: no banner is on show
    cmd_help = 7,
    cmd_scramble = 8,
    cmd_sort = 9,
    cmd_z_lock = 10,
    cmd_draw_points = 11,
    cmd_draw_extra = 12,
    cmd_next_view = 13,
    cmd_zoom_in = 14,
    cmd_zoom_out = 15,
    cmd_step_up = 16,
    cmd_step_down = 17,
    cmd_move_forward = 18,
    cmd_move_back = 19,
    cmd_move_up = 20,
    cmd_move_down = 21,
    cmd_move_left = 22,
    cmd_move_right = 23,
    cmd_turn_up = 24,
    cmd_turn_down = 25,
    cmd_turn_left = 26,
    cmd_turn_right = 27,
    cmd_roll_cw = 28,
    cmd_roll_ccw = 29,
    cmd_model_up = 30,
    cmd_model_down = 31,
    cmd_model_left = 32,
    cmd_model_right = 33,
    // The camera read back and the model files: F6 to F9, and a dropped file.
    cmd_read_camera = 34,
    cmd_reload = 35,
    cmd_previous_model = 36,
    cmd_next_model = 37,
    cmd_open_dropped = 38,  // produced by no key: a file dropped on the window
    command_count = 39,
    // F5: the shaded main view on or off. Its banner is chosen by its flag.
    cmd_shade = 39,
};

// The key map's state (the command executor's own is ExecutorState,
// interaction/commands.h).
struct CommandState {
    Command current_command = cmd_none;  // of the current pass
    Command last_banner = cmd_none;      // whose banner was shown last
    std::string dropped_path;            // the file of cmd_open_dropped, as the system names it
};

CommandState& command_state();

// The command of a key byte; cmd_none for bytes not in the table.
Command key_command(std::uint8_t byte);

// The banner text of a command for the current flags; null when it has none.
const char* banner_text(Command command);

// Reads at most one key byte into current_command; never waits. A reload
// that is due (interaction/models.h) comes first, as cmd_reload, then a file
// dropped on the window, as cmd_open_dropped.
void key_poll();

// Shows a text in the message strip as a banner; no command counts as last shown.
void show_banner_text(const char* text);

// Shows the banner of current_command in the message strip.
void show_banner();

// Back to the state at program start (for tests).
void keymap_reset();

}  // namespace vt
