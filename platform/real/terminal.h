// The controlling terminal as a keyboard (real backend only).
//
// When standard input is a terminal, the first key test puts it into
// non-canonical, no-echo mode (signals such as Ctrl-C keep working) and reads
// its bytes into the PC's 15-key buffer, decoded into PC key bytes
// (platform/key_decoder.h). The terminal is read only while the buffer has
// room, so what is typed beyond that waits in the terminal. terminal_restore
// puts the terminal back as it was; it runs on every way out: sys_exit, the
// process exit, and the fatal signals, which are then raised again with their
// default action. When standard input is not a terminal it is never read for
// keys and the keyboard stays empty.
//
// Callers: sys_start (handlers), sys_exit (restore), con_read_line (line
// mode), and the program through kbd_hit and kbd_read (platform.h).
#pragma once

#include <cstddef>

namespace vt {

// Installs the signal handlers and the exit hook that restore the terminal.
void terminal_install_handlers();

// Back to the mode the terminal had before the program changed it.
void terminal_restore();

// Normal (canonical, echoing) mode for reading one line; pending input is kept.
void terminal_line_mode();

// Adds a key (1 byte, or 0 and an extended code) from another key source;
// false when the buffer is full.
bool terminal_put_key(const unsigned char* bytes, std::size_t count);

// Gives the terminal back and forgets the keyboard's state (for tests).
void terminal_reset();

// How long the keyboard waits for the rest of an escape sequence, in milliseconds.
constexpr int terminal_escape_wait = 50;

}  // namespace vt
