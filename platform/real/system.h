// Small helpers of the real backend that more than one of its modules needs:
// the millisecond clock, whether the program owns a terminal, a write that
// puts out everything, a line asked of another program, and the way to the
// program's error routine.
//
// Callers: the keyboard (the coarse clock of its key tests), the terminal
// (the times of escape sequences, the foreground), the terminal picture (its
// intervals, the foreground, its restore text), the console (its text) and
// the window (its display's connection lost). The only state is the error
// routine given with sys_set_failure.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

namespace vt {

// Milliseconds of a monotonic clock. CLOCK_MONOTONIC_COARSE is read without
// a system call, in a few nanoseconds, and advances once per kernel tick (1
// to 4 milliseconds).
inline std::int64_t sys_milliseconds(clockid_t clock = CLOCK_MONOTONIC) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether the program's job owns the terminal of the descriptor (always,
// when it is not the controlling terminal: no job control applies then).
bool sys_in_foreground(int descriptor);

// Writes all of the text, waiting as needed and going on after signals;
// gives up when the descriptor fails. Safe in a signal handler.
void sys_write_all(int descriptor, const char* text, std::size_t length);

// Runs a program (found on PATH; arguments end with nullptr) with nothing
// on its standard input and error, and puts the first line of its standard
// output into line (size bytes with the terminator). Waits up to
// milliseconds for it, then ends it. Returns the line's length; -1 when the
// program did not run or said nothing in time.
int sys_run_for_line(const char* const* arguments, char* line, std::size_t size, int milliseconds);

// Hands the text to the program's error routine (sys_set_failure), which
// ends the program; without one, writes the text to standard error and ends
// with code 255. Does not return.
[[noreturn]] void sys_fail(const char* text);

}  // namespace vt
