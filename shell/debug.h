// Debug output, the routing of console and debug text, the floating-point
// test and the one pause of the program.
//
// dbg_setup reads the options of "012JFxo:" once at start-up and sets the
// routing: -J appends everything to "debug.tmp", -o sends console and debug
// text to a named file (it wins over -0), -0 keeps both off the screen. Until
// then everything goes to the screen.
//
// Callers: the entry point (dbg_setup), msg_print (routing, log copy), the
// memory trace and the argument listing (dbg_print), the model statistics
// (wait_seconds).
#pragma once

#include <cstdint>
#include <string>

namespace vt {

struct File;

// Where console and debug text go.
struct Routing {
    std::int16_t log_on = 0;      // -J: debug text to the log, console text copied there
    std::int16_t quiet = 0;       // -0: nothing on the screen
    std::int16_t to_file = 0;     // -o: console (and debug) text to out_stream
    File* out_stream = nullptr;   // the -o file
    std::string out_name;         // its name as given
    File* log_stream = nullptr;   // "debug.tmp", opened at the first debug print
    std::int16_t log_failed = 0;  // "debug.tmp" could not be opened: debug text is dropped
};

const Routing& dbg_routing();

// Reads -J, -x, -0, -1, -2, -o and -F; opens the -o file; runs fpe_test on -F.
void dbg_setup();

// Writes one piece of debug text. Does not poll the keyboard.
void dbg_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the floating-point test table, then ends the program (code 0).
[[noreturn]] void fpe_test();

// Returns once more than the given number of seconds have passed; at once
// while the pause is skipped.
void wait_seconds(std::uint16_t seconds);

// Whether wait_seconds returns at once (set by the entry point for -P).
void dbg_skip_pause(bool skip);

// Closes the -o file and the debug log.
void dbg_close_logs();

// Back to the state at program start, closing what is open (for tests).
void dbg_reset();

}  // namespace vt
