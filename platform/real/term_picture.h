// The frame shown in the terminal itself, for when no window can be opened
// (no display) and standard output is a terminal.
//
// While a graphics mode is set, the terminal shows its alternate screen with
// the cursor hidden, and on it the frame in half-block cells, scaled to fit
// (platform/term_cells.h): 24-bit colour when COLORTERM says "truecolor" or
// "24bit", else the xterm 256-colour set. The normal screen, with everything
// printed before, comes back at mode -1 and on every way out of the program
// (term_picture_restore, from sys_exit, the exit hook and the signal handlers).
//
// The frame is shown at the key tests (term_picture_update) when its serial
// has changed, at most every term_picture_interval milliseconds, with only the
// cells that changed, in one write; a frame still being drawn (busy) waits
// up to term_picture_hold for its end. The screen is cleared to black, so
// the black frame of a mode just set costs nothing more. Writing never blocks: the text goes out
// on a descriptor of its own that does not wait; when the terminal is not
// keeping up, the rest of the text goes out at the following updates and no
// new frame is made meanwhile, so frames are skipped and the next one carries
// every cell that changed. A resized terminal (SIGWINCH) gets the picture
// scaled anew and painted in full.
//
// Console text while the picture is shown goes to the normal screen: the
// terminal leaves the alternate screen for it (term_picture_step_out), and
// the picture comes back, painted in full, once no console text has come
// for one interval. So an error message stays readable after the end, and
// the picture is never written over.
//
// Under tmux, whose pane shows only text, the terminal outside is asked and
// sent the pixels through tmux's passthrough when tmux says the pane allows
// it (tmux display-message, run once); else, and under GNU screen, one
// line of console text says so and the picture is in half blocks, with
// nothing asked that the multiplexer would show.
//
// Ctrl-Z leaves the alternate screen like every way out; once the program is
// back in the foreground, the picture comes back. In the background nothing
// is written.
//
// Callers: the video output (open at a graphics mode when no window opens,
// close at mode -1), the keyboard (update at the key tests, pending for the
// length of its waits), con_write (step out), the terminal's restore paths.
// Owns the terminal's screen while the picture is on, the descriptor it
// writes through, and the cells shown.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vt {

// Starts showing the frame in the terminal, or goes on with a new frame (a
// new mode); false when standard output is not a terminal that can show it
// (TERM unset or "dumb").
bool term_picture_open(const VideoFrame* frame);

// Shows the frame's changes, when there are any and they are due.
void term_picture_update();

// Whether the picture has something to show that is not shown yet (a wait
// for keys should then be short).
bool term_picture_pending();

// Gives the terminal back to the text mode; the picture is off.
void term_picture_close();

// Console text is about to be written: the terminal goes to its normal
// screen for it. Does nothing while the picture is not on the screen.
void term_picture_step_out();

// Back to the normal screen with the cursor and the terminal's colours and
// line wrap as they were; the picture stays on and returns at a later update
// (after Ctrl-Z) unless the program ends. Safe in a signal handler.
void term_picture_restore();

// The strip's text and the help's lines (platform.h): in half blocks, the
// strip's text is a line of its own below the picture, and the help's lines
// are written as text over the cells of its pane while it is shown. Kept
// while the picture is off, for the next one.
void term_picture_strip_text(const char* text);
void term_picture_help_text(const std::string* lines, int count, int left, int top, int right,
                            int bottom);

// The picture off and forgotten, without touching the terminal (for tests).
void term_picture_reset();

// Milliseconds between two frames, at least: about 15 a second in half
// blocks, 30 in real pixels.
constexpr int term_picture_interval = 66;
constexpr int term_picture_pixel_interval = 34;

// How long a picture still being drawn is held back, at most, in
// milliseconds: a key's change is drawn in a few tens of them, and goes out
// as one frame; a picture that takes longer shows how far it has come.
constexpr int term_picture_hold = 250;

// How long the terminal's answers are awaited, in milliseconds: far more
// than a round trip over ssh across the world (a few hundred
// milliseconds), and paid in full only by a terminal that answers nothing,
// once, as the first picture is made.
constexpr int term_picture_answer_wait = 800;

// What the terminal shows the frame with.
enum class TermPictureKind { cells, sixel, kitty };

// The kind chosen when the picture was opened.
TermPictureKind term_picture_kind();

}  // namespace vt
