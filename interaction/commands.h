// The command executor: the camera and view commands, and the commands that
// write files for a renderer or show the help file.
//
// execute_command runs last in each pass of the interactive loop: it shows
// the command's banner, then carries the command out. Moves shift the camera
// and its target together; turns swing the target about the camera; rolls
// turn the up vector about the line of sight; model rotations orbit the
// camera about the model centre; zoom changes the 2-D scale and makes the
// turns finer with it. Every command but quit (and a roll under the z lock)
// sets the redraw stage back to 0, so the main view is rebuilt.
//
// F2 appends the model's bounds and the camera to "info.txt", F3 one camera
// line to "snapshot.zq1", F4 rewrites the scene "snapshot.zqf" with four
// lights and the camera; an output file that cannot be written is left as it
// was. F1 shows "quorbix.hlp" from the program's directory in the main pane
// until a key is pressed.
//
// A camera command whose result would hold an infinite or not-a-number value,
// a line of sight of no length or a step of no size (a camera driven far
// beyond the range of floats) leaves the camera as it was.
//
// Callers: run_loop. Reads current_command; writes the camera, the view
// flags, redraw_stage, last_banner and the polygon order; owns right_vector.
#pragma once

#include <string>

#include "shell/types.h"

namespace vt {

// The command executor's own state (the key map's, with current_command, is
// CommandState, interaction/keymap.h).
struct ExecutorState {
    Vec3 right_vector;  // as last computed by a sideways move, a turn or a model rotation
};

ExecutorState& executor_state();

// Shows the banner of current_command and carries it out.
void execute_command();

// The output commands and the help (F2, F3, F4, F1).
void output_write_info();
void output_write_snapshot();
void output_write_scene();
void output_help();

// The help file's name: beside the program, else in the share folder of an
// installed program (<prefix>/share/varnetide beside <prefix>/bin).
std::string help_file_name();

// Back to the state at program start (for tests).
void commands_reset();

}  // namespace vt
