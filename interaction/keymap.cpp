// The key table and the banners.
#include "interaction/keymap.h"

#include "display/gfx.h"
#include "display/layout.h"
#include "display/redraw.h"
#include "display/view_flags.h"
#include "interaction/models.h"
#include "platform/platform.h"

namespace vt {

namespace {

// Turns key bytes into commands and shows their names in the message strip. key_poll sets
// current_command once a pass, from a due reload, a dropped file or one key byte looked up in a
// table built at compile time. show_banner then compares it with last_banner to decide whether the
// text has to be drawn again. Both fields live in this one state, which other code reaches through
// command_state.
CommandState state;

struct KeyEntry {
    std::uint8_t byte;
    Command command;
};

// Byte, command. Extended keys act through their code byte: F1 59, F2 60,
// F3 61, F4 62, Home 71, Up 72, PgUp 73, Left 75, Right 77, Down 80, PgDn 81,
// Ins 82, Del 83, Ctrl-Left 115, Ctrl-Right 116, Alt-3 122, Ctrl-F6 99,
// Alt-F9 112, Alt-F10 113, Ctrl-Up 141, Ctrl-Down 145, Alt-Left 155,
// Alt-Right 157, F5 63.
constexpr KeyEntry key_entries[] = {
    {27, cmd_quit},
    {60, cmd_write_info},
    {61, cmd_write_snapshot},
    {62, cmd_write_scene},
    {71, cmd_reset},
    {59, cmd_help},
    {82, cmd_scramble},
    {83, cmd_sort},
    {122, cmd_z_lock},
    {112, cmd_draw_points},
    {99, cmd_draw_extra},
    {113, cmd_next_view},
    {73, cmd_zoom_in},
    {81, cmd_zoom_out},
    {47, cmd_step_up},
    {42, cmd_step_down},
    {45, cmd_move_forward},
    {43, cmd_move_back},
    {56, cmd_move_up},
    {50, cmd_move_down},
    {52, cmd_move_left},
    {54, cmd_move_right},
    {141, cmd_turn_up},
    {145, cmd_turn_down},
    {115, cmd_turn_left},
    {116, cmd_turn_right},
    {157, cmd_roll_cw},
    {155, cmd_roll_ccw},
    {72, cmd_model_up},
    {80, cmd_model_down},
    {75, cmd_model_left},
    {77, cmd_model_right},
    // F6 64, F7 65, F8 66, F9 67: the camera read back and the model files.
    {64, cmd_read_camera},
    {65, cmd_reload},
    {66, cmd_previous_model},
    {67, cmd_next_model},
    {63, cmd_shade},
};

// One slot for each value of a byte, so a lookup needs no range check. Slots without an entry stay
// 0, which is cmd_none; if a byte were listed twice, the later entry would win.
struct KeyTable {
    Command command[256] = {};
    constexpr KeyTable() {
        for (const KeyEntry& entry : key_entries)
            command[entry.byte] = entry.command;
    }
};

constexpr KeyTable key_table;

// Banner texts by command; null for the commands without one. The toggles
// (10, 11, 12) are chosen by their flag in banner_text.
constexpr const char* banners[command_count] = {
    nullptr,
    nullptr,
    "Write information",
    "Write information",
    "Write information",
    "Reset",
    nullptr,
    "Show help file",
    "Scramble",
    "Sorting ...",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Zoom in 2d",
    "Zoom out 2d",
    "Increment movement step",
    "Decrement movement step",
    "Move camera forward",
    "Move camera back",
    "Move camera up",
    "Move camera down",
    "Move camera left",
    "Move camera right",
    "Rotate camera up",
    "Rotate camera down",
    "Rotate camera left",
    "Rotate camera right",
    "Roll camera clockwise",
    "Roll camera counter-clockwise",
    "Rotate model up",
    "Rotate model down",
    "Rotate model left",
    "Rotate model right",
    "Read camera",
    "Reload model",
    "Previous model",
    "Next model",
    "Open model",
};

// These commands show their banner even when repeated, because the text alternates with the flag.
bool is_toggle(Command command) {
    return command == cmd_z_lock || command == cmd_draw_points || command == cmd_draw_extra ||
           command == cmd_shade;
}

}  // namespace

CommandState& command_state() {
    return state;
}

void banner_forget() {
    state.last_banner = cmd_no_banner;
}

void keymap_reset() {
    state = CommandState{};
}

Command key_command(std::uint8_t byte) {
    return key_table.command[byte];
}

// For a toggle the text names the state it is about to switch to, so this has to be asked before
// the flag flips: z_lock 0 gives "Z-axis lock on".
const char* banner_text(Command command) {
    const ViewFlags& flags = view_flags();
    switch (command) {
        case cmd_z_lock:
            return flags.z_lock == 0 ? "Z-axis lock on" : "Z-axis lock off";
        case cmd_draw_points:
            return flags.draw_points == 0 ? "Draw points" : "Draw polygons";
        case cmd_draw_extra:
            return flags.draw_extra == 0 ? "Draw extra" : "Don't draw extra";
        case cmd_shade:
            return flags.shade == 0 ? "Shade polygons" : "Don't shade polygons";
        default:
            // cmd_shade equals command_count and so lies just past the end of the table; it has
            // its own case above, and the test keeps higher values from reading beyond the array.
            return command < command_count ? banners[command] : nullptr;
    }
}

void key_poll() {
    const bool key_waiting = kbd_hit();
    // Asking uses up the answer, as models_reload_due clears its pending mark, so a true must
    // become cmd_reload in this very pass. A waiting key is not read and stays for a later pass,
    // here and for a dropped file.
    if (models_reload_due(key_waiting)) {
        state.current_command = cmd_reload;
        return;
    }
    if (video_dropped_file(state.dropped_path)) {
        state.current_command = cmd_open_dropped;
        return;
    }
    if (!key_waiting) {
        state.current_command = cmd_none;
        return;
    }
    // An extended key takes two passes: Up arrives as 0, giving cmd_none, and then as 72, giving
    // cmd_model_up.
    state.current_command = key_command(static_cast<std::uint8_t>(kbd_read()));
}

void show_banner_text(const char* text) {
    // The viewport stays on the strip afterwards; a caller with main pane drawing still to come
    // sets it back, as show_failure does.
    pane_viewport(4, 1);
    gfx_set_color(color_white);
    gfx_move_to(3, 3);
    gfx_text(text);
    video_strip_text(text);
    // No key produces this value, so the next command with a banner shows it even if it is the
    // same command as before.
    state.last_banner = cmd_no_banner;
}

void show_banner() {
    const Command k = state.current_command;
    // Returns without touching last_banner, so the empty passes between the bytes of a held arrow
    // key do not make its banner appear again.
    if (k == cmd_none) return;
    if (k == state.last_banner && !is_toggle(k)) return;
    const char* text = banner_text(k);
    // A command without a text, such as cmd_quit, leaves the strip and last_banner as they were.
    if (text == nullptr) return;
    pane_viewport(4, 1);
    gfx_set_color(color_white);
    gfx_move_to(3, 3);
    gfx_text(text);
    video_strip_text(text);
    state.last_banner = k;
}

}  // namespace vt
