// The controlling terminal as a keyboard.
#include "platform/real/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "platform/real/keyboard.h"
#include "platform/real/system.h"
#include "platform/real/term_picture.h"

namespace vt {

namespace {

struct Terminal {
    bool probed = false;       // standard input has been looked at
    bool is_terminal = false;  // it is a terminal
    bool gone = false;         // it ended or failed: no more keys from it
    bool saved = false;        // original holds the mode at first use
    // Written before the handlers can see it; read by them.
    volatile sig_atomic_t raw = 0;  // the key mode is set
    termios original{};
    termios key_mode{};
    // Bytes read from the terminal that do not make a whole key yet, and
    // when the last of them came (milliseconds of the monotonic clock).
    unsigned char pending[key_sequence_max] = {};
    std::size_t pending_length = 0;
    std::int64_t pending_since = 0;
    // Keys read while the terminal's answers were awaited, not yet decoded.
    unsigned char typed[512] = {};
    std::size_t typed_begin = 0;
    std::size_t typed_end = 0;
    // After answers that did not all come in time: replies still on their
    // way are kept from the keys, until the last one (DA1) comes.
    bool late = false;
    TermQueryScan late_scan;
    std::int64_t late_held_since = 0;  // when the scan began holding bytes
};

Terminal terminal;

// Puts the terminal into the key mode, once standard input is known to be one.
bool terminal_ready() {
    if (!terminal.probed) {
        terminal.probed = true;
        terminal.is_terminal = isatty(STDIN_FILENO) == 1;
        if (terminal.is_terminal && tcgetattr(STDIN_FILENO, &terminal.original) == 0) {
            terminal.saved = true;
            terminal.key_mode = terminal.original;
            // Keys, not lines: no echo, no line editing, every byte at once.
            // ISIG stays so that Ctrl-C, Ctrl-\ and Ctrl-Z still work; flow
            // control is off so that Ctrl-S and Ctrl-Q arrive as keys.
            terminal.key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
            terminal.key_mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
            terminal.key_mode.c_cc[VMIN] = 1;
            terminal.key_mode.c_cc[VTIME] = 0;
        } else {
            terminal.is_terminal = false;
        }
    }
    if (!terminal.is_terminal || terminal.gone) return false;
    if (!terminal.raw) {
        // In the background the terminal belongs to the foreground job: no
        // keys until the program is brought back.
        if (!sys_in_foreground(STDIN_FILENO)) return false;
        // Marked first, so that a signal from here on gives the mode back.
        terminal.raw = 1;
        // TCSANOW: keys typed ahead stay in the terminal.
        if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal.key_mode) != 0) {
            terminal.raw = 0;
            terminal.gone = true;
            return false;
        }
    }
    return true;
}

// Whether a byte can be read within the time (milliseconds; 0 does not wait).
bool input_within(int milliseconds) {
    pollfd entry{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        int ready = poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (entry.revents & POLLIN) return true;
        // Hung up or failed with nothing left to read.
        terminal.gone = true;
        return false;
    }
}

// Keys for the keyboard, after those kept already.
void keep_typed(const unsigned char* keys, std::size_t count) {
    if (terminal.typed_begin == terminal.typed_end) terminal.typed_begin = terminal.typed_end = 0;
    count = std::min(count, sizeof terminal.typed - terminal.typed_end);
    std::memcpy(terminal.typed + terminal.typed_end, keys, count);
    terminal.typed_end += count;
}

// A byte read while late replies may come: through the scanner into the
// kept keys (none when it belongs to a reply, or may).
void scan_late_byte(unsigned char c) {
    unsigned char keys[sizeof terminal.late_scan.held + 1];
    const bool held = terminal.late_scan.held_length > 0;
    keep_typed(keys, term_query_scan(terminal.late_scan, &c, 1, keys));
    if (!held && terminal.late_scan.held_length > 0) terminal.late_held_since = sys_milliseconds();
    if (terminal.late_scan.answers.fenced) {
        keep_typed(keys, term_query_finish(terminal.late_scan, keys));
        terminal.late = false;
    }
}

// A possible reply that has stopped coming is keys after all (a lone Esc).
void end_late_wait() {
    if (!terminal.late || terminal.late_scan.held_length == 0 ||
        sys_milliseconds() - terminal.late_held_since < terminal_escape_wait)
        return;
    unsigned char keys[sizeof terminal.late_scan.held];
    keep_typed(keys, term_query_finish(terminal.late_scan, keys));
}

bool read_pending_byte() {
    for (;;) {
        if (terminal.typed_begin < terminal.typed_end) {
            terminal.pending[terminal.pending_length++] = terminal.typed[terminal.typed_begin++];
            terminal.pending_since = sys_milliseconds();
            return true;
        }
        unsigned char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            terminal.gone = true;
            return false;
        }
        if (!terminal.late) {
            terminal.pending[terminal.pending_length++] = c;
            terminal.pending_since = sys_milliseconds();
            return true;
        }
        // A late reply's bytes are no keys: the next byte, if one is there.
        scan_late_byte(c);
        if (terminal.typed_begin == terminal.typed_end && !input_within(0)) return false;
    }
}

// Moves the decoded key into the buffer and drops its bytes from pending.
void take_decoded(const KeyDecoded& key) {
    if (key.count > 0) keyboard_put_key(key.bytes, key.count);
    std::size_t rest = terminal.pending_length - key.used;
    for (std::size_t i = 0; i < rest; ++i)
        terminal.pending[i] = terminal.pending[key.used + i];
    terminal.pending_length = rest;
}

void restore_mode() {
    if (terminal.raw && terminal.saved) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.original);
    terminal.raw = 0;
}

// Acts on the signal as if no handler were there: its default action, with
// the signal unblocked (a handler runs with its own signal blocked unless
// installed otherwise). Gives back the handler and the mask it found when
// the default action lets the process go on (a stop, then a continue).
void raise_default(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours {};
    sigaction(signal_number, &default_action, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigset_t mask;
    sigprocmask(SIG_UNBLOCK, &only, &mask);
    raise(signal_number);
    sigaction(signal_number, &ours, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// A fatal signal: give the terminal back, then die of the signal as usual.
void on_fatal_signal(int signal_number) {
    int saved_errno = errno;
    term_picture_restore();
    restore_mode();
    raise_default(signal_number);
    errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal back while the program is stopped, and
// the key mode returns when it goes on; the handler stays for the next stop.
void on_stop_signal(int) {
    int saved_errno = errno;
    bool was_raw = terminal.raw;
    term_picture_restore();
    restore_mode();
    raise_default(SIGTSTP);
    // Here the program has been continued.
    // Continued in the background, the next key test takes the terminal
    // once the program is in the foreground again.
    if (was_raw && terminal.saved && sys_in_foreground(STDIN_FILENO)) {
        terminal.raw = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.key_mode);
    }
    errno = saved_errno;
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void terminal_fill(bool may_wait) {
    // In the background (or with the terminal gone) only what was read
    // already is decoded; reading would stop the program.
    bool readable = terminal_ready();
    end_late_wait();
    if (!readable && terminal.pending_length == 0 && terminal.typed_begin == terminal.typed_end)
        return;
    while (!keyboard_full()) {
        KeyDecoded key;
        if (terminal.pending_length > 0 &&
            key_decode(terminal.pending, terminal.pending_length, false, key)) {
            take_decoded(key);
            continue;
        }
        // An unfinished sequence may wait a little for the rest of it.
        int wait = terminal.pending_length > 0 && may_wait ? terminal_escape_wait : 0;
        // Keys kept while the terminal's answers were awaited come first.
        if (terminal.typed_begin < terminal.typed_end) {
            read_pending_byte();
            continue;
        }
        if (!readable || terminal.gone || !input_within(wait) || !read_pending_byte()) {
            if (terminal.pending_length == 0) return;
            // A key test does not wait: the sequence is decided at a later
            // one, once its time is up.
            if (!may_wait && readable && !terminal.gone &&
                sys_milliseconds() - terminal.pending_since < terminal_escape_wait) {
                return;
            }
            key_decode(terminal.pending, terminal.pending_length, true, key);
            take_decoded(key);
        }
    }
}

bool terminal_can_deliver() {
    return terminal.is_terminal && !terminal.gone;
}

int terminal_wait_descriptor() {
    return terminal.raw && !terminal.gone ? STDIN_FILENO : -1;
}

void terminal_install_handlers() {
    for (int signal_number : terminal_ending_signals)
        install(signal_number, on_fatal_signal);
    for (int signal_number : terminal_fault_signals)
        install(signal_number, on_fatal_signal);
    install(SIGTSTP, on_stop_signal);
    std::atexit(terminal_restore);
}

void terminal_restore() {
    term_picture_restore();
    restore_mode();
}

void terminal_line_mode() {
    restore_mode();
}

void terminal_reset() {
    restore_mode();
    terminal.probed = false;
    terminal.is_terminal = false;
    terminal.gone = false;
    terminal.saved = false;
    terminal.pending_length = 0;
    terminal.pending_since = 0;
    terminal.typed_begin = terminal.typed_end = 0;
    terminal.late = false;
    terminal.late_scan = TermQueryScan{};
}

bool terminal_ask(int wait, TermAnswers& answers, bool through_tmux) {
    // The replies come on standard input only when it is the same terminal.
    struct stat input {};
    struct stat output {};
    if (fstat(STDIN_FILENO, &input) != 0 || fstat(STDOUT_FILENO, &output) != 0 ||
        input.st_rdev != output.st_rdev || !terminal_ready())
        return false;
    if (through_tmux) {
        // Its replies come back through tmux as they do from the terminal;
        // tmux answers nothing of it itself, the attributes included.
        char wrapped[512];
        if (term_query_tmux_room(term_query_length) > sizeof wrapped) return false;
        sys_write_all(STDOUT_FILENO, wrapped,
                      term_query_tmux_wrap(term_query_text, term_query_length, wrapped));
    } else {
        sys_write_all(STDOUT_FILENO, term_query_text, term_query_length);
    }
    TermQueryScan scan;
    const std::int64_t end = sys_milliseconds() + wait;
    unsigned char bytes[256];
    unsigned char keys[sizeof bytes + sizeof scan.held];
    while (!scan.answers.fenced) {
        const std::int64_t left_time = end - sys_milliseconds();
        if (left_time <= 0) break;
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left_time));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(entry.revents & POLLIN)) break;
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        keep_typed(keys, term_query_scan(scan, bytes, static_cast<std::size_t>(got), keys));
    }
    // Not all in time: what is still to come is kept from the keys too.
    terminal.late = !scan.answers.fenced;
    terminal.late_scan = TermQueryScan{};
    if (terminal.late && scan.held_length > 0) {
        std::memcpy(terminal.late_scan.held, scan.held, scan.held_length);
        terminal.late_scan.held_length = scan.held_length;
        terminal.late_held_since = sys_milliseconds();
    } else {
        keep_typed(keys, term_query_finish(scan, keys));
    }
    answers = scan.answers;
    return true;
}

}  // namespace vt
