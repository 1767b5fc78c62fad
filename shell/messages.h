// Console messages, the three ways out of the program, the banner, the usage
// text and the percent counter.
//
// Every console text of the program goes through msg_print: it polls the
// keyboard for Esc first (Esc aborts), then routes the text as the debug
// options set it (shell/debug.h): to the -o file, nowhere under -0, to the
// screen otherwise, and in addition to the debug log under -J. Texts are
// formatted printf-style; a text longer than 255 characters is kept whole.
//
// Callers: every module that prints. The exits close the log files and never
// return.
#pragma once

#include <cstdint>

namespace vt {

// Formats and routes one piece of console text.
void msg_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "\n\nError: <text>\n\n", closes the logs and exits with code 255.
[[noreturn]] void msg_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "End\n\n", closes the logs and exits with code 0.
[[noreturn]] void msg_end();

// Prints "\nAbort\n\n", closes the logs and exits with code 255.
[[noreturn]] void msg_abort();

// One look at the keyboard: a waiting key is read; Esc aborts, any other key is lost.
void msg_check_escape();

// Closes the -o file and the debug log.
void msg_close_logs();

// The five banner lines.
void msg_banner(const char* title, const char* version, const char* date);

// Formats the text and prints it followed by a line feed.
void msg_status(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The percent counter shown while a model file loads (hidden under -J).
// Positions and the total are byte offsets of files of any size.
void progress_start(std::uint64_t total);
void progress_step(std::uint64_t done);
void progress_end();

// The usage text of the viewer's options (the help call-back of "d:hftcyuvS").
void show_usage();

// Back to the state at program start (for tests).
void msg_reset();

}  // namespace vt
