// Running the real binary from the tests.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// The list only borrows the strings' characters, so binary and arguments must outlive it up to the
// execv. The null pointer at the end is what execv stops at.
std::vector<char*> argument_vector(const std::string& binary,
                                   const std::vector<std::string>& arguments) {
    std::vector<char*> list;
    list.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& argument : arguments)
        list.push_back(const_cast<char*>(argument.c_str()));
    list.push_back(nullptr);
    return list;
}

// In the child: go to the directory and start the binary; never returns.
[[noreturn]] void start_child(const std::string& directory, const std::string& binary,
                              std::vector<char*>& list,
                              const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
        // An entry without '=' takes the variable away: "TERM" unsets it, "TERM=xterm" sets it.
        if (entry.find('=') == std::string::npos) {
            unsetenv(entry.c_str());
        } else {
            // putenv keeps this very pointer and makes no copy; the entry lives until execv
            // replaces the process.
            putenv(const_cast<char*>(entry.c_str()));
        }
    }
    // The change of directory comes first, so a relative binary path counts from the new
    // directory. Code 126 means no directory, 127 no start. _exit keeps the forked copy from
    // running the test runner's exit handlers.
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execv(binary.c_str(), list.data());
    _exit(127);
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there without waiting; false at the end of the stream.
bool drain(int fd, std::string& into) {
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Nothing there now, but the stream is still open. This needs a descriptor that went
        // through set_nonblocking; on a blocking one the read would wait.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file, or EIO on a pty whose other side is closed
    }
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        // A full terminal or an interrupted call is tried again after a millisecond. Other
        // failures end the write without a report, as when the reader has gone.
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
            usleep(1000);
            continue;
        }
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

void record_status(int status, int& code, int& signal_number) {
    // An exit with 3 gives code 3 and leaves signal_number alone; a death by SIGSEGV gives code -1
    // and signal_number 11.
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        code = -1;
        signal_number = WTERMSIG(status);
    }
}

bool reads_lines(int terminal) {
    termios modes{};
    return tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ICANON) != 0;
}

// Whether the program could write more to its terminal now.
bool output_has_room(int terminal) {
    pollfd entry{terminal, POLLOUT, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
}

bool same_modes(const termios& a, const termios& b) {
    // Compared member by member, as the struct may hold padding and also has members that do not
    // count here, such as the line discipline.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The job-control shell of run_on_pty, in the child that leads the
// terminal's session: the binary runs as a job in a process group of its
// own. SIGUSR1 from the test brings the job to the foreground and continues
// it. The shell ends as the job ends.
[[noreturn]] void run_job_shell(bool foreground, const std::string& directory,
                                const std::string& binary, std::vector<char*>& list,
                                const std::vector<std::string>& environment) {
    // The shell hands the terminal over while it is not in the foreground itself.
    signal(SIGTTOU, SIG_IGN);
    sigset_t continue_request;
    sigemptyset(&continue_request);
    sigaddset(&continue_request, SIGUSR1);
    // Blocked before the fork, so that a request which comes early stays pending for sigtimedwait
    // below instead of ending the shell.
    sigprocmask(SIG_BLOCK, &continue_request, nullptr);
    termios start{};
    tcgetattr(STDIN_FILENO, &start);

    pid_t job = fork();
    if (job == 0) {
        // Both the job and the shell make this call, so the group exists whichever of them runs
        // first.
        setpgid(0, 0);
        if (foreground) tcsetpgrp(STDIN_FILENO, getpgrp());
        // Only after tcsetpgrp: the new group is in the background until then, and with the
        // default disposition the call would stop the job.
        signal(SIGTTOU, SIG_DFL);
        // The signal mask outlives execv, so the binary would otherwise start with SIGUSR1
        // blocked.
        sigprocmask(SIG_UNBLOCK, &continue_request, nullptr);
        start_child(directory, binary, list, environment);
    }
    setpgid(job, job);
    if (foreground) tcsetpgrp(STDIN_FILENO, job);
    int stops = 0;
    for (;;) {
        int status = 0;
        // WUNTRACED reports stops as well as ends; WNOHANG lets the loop go on to look for a
        // request to continue.
        if (waitpid(job, &status, WUNTRACED | WNOHANG) == job) {
            if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
            if (WIFSIGNALED(status)) {
                // The shell dies of the job's own signal, so that run_on_pty records it as if it
                // had started the binary itself. The exit code, 143 for SIGTERM, is left for a
                // signal whose default action does not end the process.
                signal(WTERMSIG(status), SIG_DFL);
                sigset_t all;
                sigfillset(&all);
                sigprocmask(SIG_UNBLOCK, &all, nullptr);
                kill(getpid(), WTERMSIG(status));
                _exit(128 + WTERMSIG(status));
            }
            if (WIFSTOPPED(status)) {
                // As a shell does, take the terminal back, then look at the modes the stopped job
                // left. The first report reads "[stopped 1: modes as at the start]" when nothing
                // differs.
                tcsetpgrp(STDIN_FILENO, getpgrp());
                termios now{};
                tcgetattr(STDIN_FILENO, &now);
                const std::string report =
                    "[stopped " + std::to_string(++stops) + ": modes " +
                    (same_modes(start, now) ? "as at the start" : "changed") + "]\n";
                write_all(STDOUT_FILENO, report);
            }
        }
        // 5 milliseconds; this wait also sets the pace of the loop.
        const timespec pause{0, 5000000};
        if (sigtimedwait(&continue_request, nullptr, &pause) == SIGUSR1) {
            // The terminal goes over before SIGCONT, or the job could wake in the background and
            // be stopped again at its first read. The negative number sends the signal to the
            // whole group.
            tcsetpgrp(STDIN_FILENO, job);
            kill(-job, SIGCONT);
        }
    }
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnetide-XXXXXX").string();
    // mkdtemp writes the name over the X's, so it needs a buffer of its own with a null at the
    // end. When it fails, path is not set and the destructor finds nothing to remove.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path = name.data();
}

TempDir::~TempDir() {
    if (path.empty()) return;
    // With an error code the calls below report failures here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    // A test may have left a directory without permissions behind.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::at(const std::string& name) const {
    return path + "/" + name;
}

// Forks the binary with pipes on its streams, writes the input, collects both outputs until they
// close or the time is up, then reaps the child. If a pipe cannot be made, the result comes back
// as it was constructed.
RunResult run_program(const std::vector<std::string>& arguments, const RunOptions& options) {
    RunResult result;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2];
    int err_pipe[2];
    // The pipe ends close at execv, while the copies dup2 makes stay open. Otherwise the child
    // would hold the write end of its own input and never see it end.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    if (options.stdin_kind == Stdin::bytes && pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    std::vector<char*> list = argument_vector(options.binary, arguments);

    pid_t child = fork();
    if (child == 0) {
        switch (options.stdin_kind) {
            case Stdin::bytes:
                dup2(in_pipe[0], STDIN_FILENO);
                break;
            case Stdin::null: {
                int null = open("/dev/null", O_RDONLY);
                dup2(null, STDIN_FILENO);
                break;
            }
            case Stdin::closed:
                close(STDIN_FILENO);
                break;
        }
        if (options.stdout_path.empty()) {
            dup2(out_pipe[1], STDOUT_FILENO);
        } else {
            int out = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
        }
        dup2(err_pipe[1], STDERR_FILENO);
        start_child(options.directory, options.binary, list, options.environment);
    }
    // The child has its own copies. While the parent held these, drain would never see the end of
    // the streams.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stdin_kind == Stdin::bytes) {
        close(in_pipe[0]);
        // The program may end before it reads everything: no SIGPIPE here.
        signal(SIGPIPE, SIG_IGN);
        write_all(in_pipe[1], options.input);
        // This is the end of input for the program.
        close(in_pipe[1]);
    }
    set_nonblocking(out_pipe[0]);
    set_nonblocking(err_pipe[0]);

    bool out_open = true;
    bool err_open = true;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out_open || err_open) {
        if (Clock::now() > deadline) {
            result.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd entries[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        // At most 100 milliseconds, so that a silent program still meets the deadline.
        poll(entries, 2, 100);
        if (out_open) out_open = drain(out_pipe[0], result.out);
        if (err_open) err_open = drain(err_pipe[0], result.err);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    record_status(status, result.code, result.signal);
    return result;
}

// Runs the binary on a new pseudo-terminal and plays the steps in order while it collects the
// output. The parent keeps both sides: the master to type and read, the slave to look at the modes
// the program sets.
PtyResult run_on_pty(const std::vector<std::string>& arguments, const std::vector<PtyStep>& steps,
                     const PtyOptions& options) {
    PtyResult result;
    int master = -1;
    int slave = -1;
    winsize size{static_cast<unsigned short>(options.rows),
                 static_cast<unsigned short>(options.columns),
                 static_cast<unsigned short>(options.columns * options.cell_width),
                 static_cast<unsigned short>(options.rows * options.cell_height)};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
    termios before{};
    tcgetattr(slave, &before);
    // Typed before the fork, so the bytes wait in the terminal's input before the program runs.
    write_all(master, options.typed_ahead);
    std::vector<char*> list = argument_vector(options.binary, arguments);

    pid_t child = fork();
    if (child == 0) {
        close(master);
        // Only a session leader without a controlling terminal can take one with TIOCSCTTY. A
        // detached job skips that and has none.
        setsid();
        if (options.job != PtyJob::detached) ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) close(slave);
        // The default dispositions, whatever the test runner set.
        for (int signal_number :
             {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
            signal(signal_number, SIG_DFL);
        }
        // A terminal without escape sequences, whatever the test runner's
        // is, unless the test names one: no terminal picture unasked.
        setenv("TERM", "dumb", 1);
        // An ignored signal stays ignored across execv. This must follow the loop above, which
        // sets SIGHUP to its default.
        if (options.ignore_hangup) signal(SIGHUP, SIG_IGN);
        // From here child is the shell, not the binary: the signals sent below reach the shell,
        // and its end is the end of the run.
        if (options.job == PtyJob::foreground || options.job == PtyJob::background) {
            run_job_shell(options.job == PtyJob::foreground, options.directory, options.binary,
                          list, options.environment);
        }
        start_child(options.directory, options.binary, list, options.environment);
    }
    // The parent keeps the slave open, so that its modes can still be read
    // once the child has gone.
    set_nonblocking(master);

    Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    // The next step to play. Its wait_for is sought in all the output so far, so text from before
    // an earlier step counts too, and an empty one matches at once. Several steps can follow each
    // other in one pass.
    std::size_t step = 0;
    bool signalled = false;
    bool reading = true;
    int status = 0;
    bool exited = false;
    while (!exited) {
        if (Clock::now() > deadline) {
            result.timed_out = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        if (reading && master >= 0) {
            pollfd entry{master, POLLIN, 0};
            poll(&entry, 1, 20);
            drain(master, result.output);
        } else {
            usleep(20000);
        }
        while (step < steps.size() && master >= 0 &&
               result.output.find(steps[step].wait_for) != std::string::npos &&
               (!steps[step].line_mode || reads_lines(slave)) &&
               (!steps[step].key_mode || !reads_lines(slave)) &&
               (!steps[step].until_output_full || !output_has_room(slave)) &&
               (steps[step].wait_for_file.empty() || file_exists(steps[step].wait_for_file))) {
            if (steps[step].pause_milliseconds > 0) usleep(steps[step].pause_milliseconds * 1000);
            write_all(master, steps[step].send);
            if (steps[step].resize_columns > 0 && steps[step].resize_rows > 0) {
                winsize resized{static_cast<unsigned short>(steps[step].resize_rows),
                                static_cast<unsigned short>(steps[step].resize_columns), 0, 0};
                // The kernel sends SIGWINCH to the terminal's foreground group when the size
                // changes. The pixel sizes become 0.
                ioctl(master, TIOCSWINSZ, &resized);
            }
            if (steps[step].stop_reading) reading = false;
            if (steps[step].resume_reading) reading = true;
            // Meant for the job shell, which waits for SIGUSR1; a binary started directly would
            // get the signal itself.
            if (steps[step].foreground) kill(child, SIGUSR1);
            if (steps[step].hang_up) {
                // The child closed its copy, so this hangs the terminal up. With master at -1 no
                // later step is played, so signal_after_steps is sent only if this step is the
                // last.
                close(master);
                master = -1;
            }
            ++step;
        }
        // A program blocked on a full terminal could not end otherwise. For the same reason
        // stop_reading has no effect in the last step.
        if (step == steps.size()) reading = true;
        if (step == steps.size() && options.signal_after_steps != 0 && !signalled) {
            signalled = true;
            kill(child, options.signal_after_steps);
        }
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    record_status(status, result.code, result.signal);
    // Read while the slave is still open here, after the program has ended, to see whether it put
    // the modes back.
    termios after{};
    tcgetattr(slave, &after);
    result.modes_restored = same_modes(before, after);
    // With the last slave descriptor closed, the master reads what is still
    // on its way and then reports the end.
    close(slave);
    // After a timeout the deadline has passed and this is skipped.
    while (master >= 0 && Clock::now() < deadline) {
        pollfd entry{master, POLLIN, 0};
        poll(&entry, 1, 100);
        if (!drain(master, result.output)) break;
    }
    if (master >= 0) close(master);
    return result;
}

std::string without_carriage_returns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return right before a newline goes: "a\r\r\n" becomes "a\r\n", and a
        // lone one stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string read_whole_file(const std::string& path) {
    // A file that cannot be opened gives "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_whole_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string& path) {
    // A directory counts too. A failure other than a missing path throws.
    return std::filesystem::exists(path);
}

}  // namespace vt
