// The controlling terminal as a keyboard (real backend only).
//
// When standard input is a terminal, the first key test puts it into
// non-canonical, no-echo mode (signals such as Ctrl-C keep working) and reads
// its bytes into the keyboard's buffer (platform/real/keyboard.h), decoded
// into PC key bytes (platform/key_decoder.h). The terminal is read only
// while the buffer has room, so what is typed beyond that waits in the
// terminal. terminal_restore puts the terminal back as it was; it runs on
// every way out: sys_exit, the process exit, and the fatal signals, which are
// then raised again with their default action. When standard input is not a terminal it is never
// read for keys and the keyboard stays empty.
//
// Callers: sys_start (handlers), sys_exit (restore), con_read_line (line
// mode), and the keyboard (filling its buffer, waiting for keys).
#pragma once

#include <signal.h>

#include <cstddef>

#include "platform/term_query.h"

namespace vt {

// Signals whose default action ends the process, and after which the
// terminal is given back before it dies (SIGKILL cannot be caught): those
// that may be held off (blocked) for a while, as the terminal picture does
// while it writes, so that no text lands after the restore,
inline constexpr int terminal_ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,
                                                  SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2,
                                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// and those of the program's own faults, which blocking does not hold off.
inline constexpr int terminal_fault_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                                 SIGILL,  SIGTRAP, SIGSYS};

// Installs the signal handlers and the exit hook that restore the terminal.
void terminal_install_handlers();

// Back to the mode the terminal had before the program changed it, and the
// terminal picture's screen given back; the exit hook as well.
void terminal_restore();

// Normal (canonical, echoing) mode for reading one line; pending input is kept.
void terminal_line_mode();

// Reads what the terminal holds into the keyboard's buffer while it has
// room. An escape sequence cut short waits for the rest of it: with may_wait
// up to terminal_escape_wait milliseconds here, without it (a key test, which
// never blocks) until a later call finds the time up.
void terminal_fill(bool may_wait);

// Whether keys can still come from the terminal (standard input is a
// terminal that has not ended); known once terminal_fill has run.
bool terminal_can_deliver();

// The descriptor to wait on for terminal keys, or -1 when none can be read
// now (no terminal, or the program is in the background).
int terminal_wait_descriptor();

// Asks the terminal of standard input and output what it can show (the
// question of platform/term_query.h) and waits up to wait milliseconds for
// the answers, in the key mode so that nothing is echoed. Replies are kept
// from the keys; the keys typed meanwhile stay for the keyboard, in order.
// False when the terminal cannot be asked (standard input is not the
// terminal of standard output, or the program is in the background). With
// through_tmux, the terminal outside tmux is asked, through its passthrough.
bool terminal_ask(int wait, TermAnswers& answers, bool through_tmux = false);

// Gives the terminal back and forgets the keyboard's state (for tests).
void terminal_reset();

// How long the keyboard waits for the rest of an escape sequence, in milliseconds.
constexpr int terminal_escape_wait = 50;

}  // namespace vt
