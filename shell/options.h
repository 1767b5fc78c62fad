// Command-line options: groups of letters registered by the parts that own
// them, a scanner that reads the stored command line again from the start for
// every lookup, the interactive command line, and two path routines.
//
// Usage: opt_start with the arguments, opt_register once per group, then
// opt_prepare (prompt when no arguments were given, -h), then opt_lookup and
// opt_file_name at any time. A letter followed by ':' in a group takes an
// argument. Every scanner error is fatal (msg_fatal).
//
// Callers: the entry point, the memory sizing, the debug set-up, the
// graphics set-up (-S, -v), the help command (program name).
#pragma once

#include <cstdint>
#include <string>

namespace vt {

using HelpCallback = void (*)();

// Keeps the arguments and the program name; lists them when entry 1 holds "-T".
void opt_start(int count, char** list);

// Adds a group of letters with its help call-back; a letter registered twice is fatal.
void opt_register(const char* letters, HelpCallback help);

// Asks for a command line when none was given; handles -h.
void opt_prepare();

// The scanner: the next option letter, 0 for a lone "-", -1 at the end of the options.
int opt_next();

// Whether the letter was given (first occurrence), and its argument.
void opt_lookup(const char* letter, std::int16_t& present, std::string& argument);

// The model file name: the first argument that is not an option or an option's argument.
void opt_file_name(std::string& out);

// The program's path.
void opt_program_name(std::string& out);

// The argument list, through the debug output.
void opt_list_arguments();

// Lower case, '/' to '\'.
void path_normalise(std::string& path);

// The directory part of a path, ending in '\'; ".\" for a bare name.
void path_directory(const std::string& path, std::string& out);

// Back to the state at program start (for tests).
void opt_reset();

}  // namespace vt
