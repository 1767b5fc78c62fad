// The machine under the program: process, console, keyboard and clock.
//
// Everything the program needs from the operating system passes through this
// header (files have their own, platform/file.h). Two backends implement it and
// are chosen at link time: platform/real (the terminal, later the window) for
// the program, platform/test (scripted keys, captured console, fake clock) for
// the in-process tests. Only the platform files include system headers.
//
// Callers: the shell (start, console text, the interactive line, exit), the
// message layer and the key poll (keyboard), the debug module (clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

// Called once by main before anything else: records the executable's path and
// installs the handlers that restore the terminal on every way out.
void sys_start();

// The absolute path of the running executable, as DOS would hand it over.
const char* sys_program_path();

// Ends the process with the code. Restores the terminal first. The test backend
// throws SysExit instead, so that tests can watch the program end.
[[noreturn]] void sys_exit(int code);

// Thrown by the test backend's sys_exit.
struct SysExit {
    int code;
};

// Writes console text to standard output and flushes it.
void con_write(const char* text, std::size_t length);

// Reads one line from standard input, without its line end (a line feed or a
// carriage return). A terminal is in its normal (echoing, line-editing) mode
// for the line. False when standard input ended before any character.
bool con_read_line(std::string& line);

// Whether a key byte is waiting; does not consume it.
bool kbd_hit();

// Takes the next key byte: a character, or 0 followed by an extended code.
// Waits when no byte is waiting.
int kbd_read();

// Hundredths of a second from a monotonic clock.
std::uint32_t clock_hundredths();

// A short pause of the busy waits, so that they do not spin a core.
void clock_nap();

}  // namespace vt
