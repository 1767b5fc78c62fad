// Running the real binary from the tests: with pipes, or on a pseudo-terminal.
//
// run_program starts the binary (VARNETIDE_BINARY unless told otherwise) with
// its arguments in a working directory, feeds standard input from given
// bytes, /dev/null or a closed descriptor, and returns what it wrote to
// standard output and standard error with its exit code.
//
// run_on_pty starts it on a fresh pseudo-terminal as its controlling
// terminal, writes bytes to it step by step (each step may first wait until
// some text has appeared in the output), collects everything it writes until
// it exits, and compares the terminal's modes after the exit with the modes
// before the start. Its TERM is "dumb" unless the options' environment names
// one, so that the terminal picture shows only in the tests that ask for it.
// Waits have a generous timeout so that a slow machine does not fail a test;
// no test looks at elapsed time.
//
// Under job control a small shell holds the terminal and runs the binary as a
// job of its own, in the foreground or the background. Each time the job
// stops, the shell takes the terminal back and writes on it
// "[stopped N: modes as at the start]" (or "[stopped N: modes changed]"),
// N counting the stops from 1; a step can then have it give the terminal to
// the job and continue it (fg). The shell ends as the job ends.
//
// TempDir is a fresh directory for one test, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace vt {

// A fresh directory under the system's temporary directory.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // path + "/" + name
    std::string at(const std::string& name) const;
};

// What standard input is for the child.
enum class Stdin { bytes, null, closed };

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int code = -1;    // exit code; -1 when it died of a signal
    int signal = 0;   // the signal that ended it, or 0
    bool timed_out = false;
};

struct RunOptions {
    std::string directory;           // working directory; empty: the current one
    Stdin stdin_kind = Stdin::null;  // where standard input comes from
    std::string input;               // the bytes, for Stdin::bytes
    std::string binary = VARNETIDE_BINARY;
    int timeout_seconds = 120;
    std::vector<std::string> environment;  // "NAME=value" entries added, "NAME" ones removed
    std::string stdout_path;               // standard output into this file instead (out stays "")
};

// Runs the binary with the arguments (entry 0 is added) and waits for its end.
RunResult run_program(const std::vector<std::string>& arguments, const RunOptions& options = {});

// One thing the user does at the terminal.
struct PtyStep {
    std::string wait_for;         // written once this text has appeared (empty: at once)
    std::string send;             // the bytes typed
    bool line_mode = false;       // and once the terminal reads lines (canonical mode)
    std::string wait_for_file{};  // and once this file exists (empty: no file)
    // Then the terminal's new size in cells (TIOCSWINSZ, which sends the
    // program SIGWINCH); 0: unchanged.
    int resize_columns = 0;
    int resize_rows = 0;
    // A slow terminal: after this step the program's output is no longer
    // read, until a step resumes reading or every step is done.
    bool stop_reading = false;
    bool resume_reading = false;
    // And once the terminal can take no more of the program's output.
    bool until_output_full = false;
    bool key_mode = false;    // and once it reads keys (not canonical)
    bool foreground = false;  // then the job is brought to the foreground and continued
    bool hang_up = false;     // then the terminal hangs up (its other side closes)
    // The bytes are typed after a pause of this long, apart from the step before.
    int pause_milliseconds = 0;
};

struct PtyResult {
    std::string output;  // everything the terminal showed, line ends as "\r\n"
    int code = -1;       // exit code; -1 when it died of a signal
    int signal = 0;
    bool timed_out = false;
    bool modes_restored = false;  // the terminal's modes after the exit equal those before
};

// How the binary meets the terminal.
enum class PtyJob {
    leader,      // it leads the terminal's session
    foreground,  // under job control, started in the foreground
    background,  // under job control, started in the background
    detached,    // the terminal is not its controlling terminal
};

struct PtyOptions {
    std::string directory;
    std::string binary = VARNETIDE_BINARY;
    int timeout_seconds = 120;
    std::string typed_ahead;               // in the terminal before the program starts
    int signal_after_steps = 0;            // sent to the child once every step is done (0: none)
    std::vector<std::string> environment;  // "NAME=value" entries added, "NAME" ones removed
    int columns = 80;                      // the terminal's size at the start
    int rows = 24;
    int cell_width = 0;  // a cell's size in pixels, as the kernel tells it (0: unknown)
    int cell_height = 0;
    PtyJob job = PtyJob::leader;
    bool ignore_hangup = false;  // the child starts with SIGHUP ignored (as under nohup)
};

PtyResult run_on_pty(const std::vector<std::string>& arguments, const std::vector<PtyStep>& steps,
                     const PtyOptions& options = {});

// The text with every "\r\n" turned into "\n".
std::string without_carriage_returns(const std::string& text);

// Whole-file helpers; read_whole_file gives "" for a file that is not there.
std::string read_whole_file(const std::string& path);
void write_whole_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace vt
