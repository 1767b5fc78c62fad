// The real backend: process, console and clock on Linux.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Console text first makes the terminal picture step out, then goes out in full, and input lines
// are read straight from the descriptor. Every ending requested here passes through sys_exit,
// which restores the terminal before the process exits. The state kept is the executable's path,
// filled by sys_start, and the failure routine that sys_fail tries first. A helper program can
// also be run, with its output caught through a pipe under a deadline.
extern char** environ;
#include "platform/real/system.h"
#include "platform/real/term_picture.h"
#include "platform/real/terminal.h"

namespace vt {

namespace {

// Stays in use when sys_start cannot read the executable's link.
std::string program_path = "varnetide";
SysFailure failure = nullptr;

}  // namespace

bool sys_in_foreground(int descriptor) {
    pid_t owner = tcgetpgrp(descriptor);
    // tcgetpgrp gives -1 when the descriptor is not the controlling terminal, which counts as
    // foreground.
    return owner == -1 || owner == getpgrp();
}

void sys_write_all(int descriptor, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t put = write(descriptor, text, length);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes also gives up, so the loop cannot spin without progress.
        if (put <= 0) return;
        text += put;
        length -= static_cast<std::size_t>(put);
    }
}

void sys_start() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminator, so the length it returns bounds the copy.
    if (length > 0) program_path.assign(buffer, static_cast<std::size_t>(length));
    terminal_install_handlers();
}

const char* sys_program_path() {
    return program_path.c_str();
}

void sys_set_failure(SysFailure routine) {
    failure = routine;
}

void sys_fail(const char* text) {
    if (failure != nullptr) failure(text);
    // Reached without a routine or when the routine returns, so the function itself never returns.
    const std::string line = std::string(text) + "\n";
    con_note(line.data(), line.size());
    sys_exit(255);
}

void sys_exit(int code) {
    terminal_restore();
    std::exit(code);
}

namespace {

void write_out(int fd, const char* text, std::size_t length) {
    // Never over the terminal picture: the text goes to the normal screen.
    term_picture_step_out();
    sys_write_all(fd, text, length);
}

}  // namespace

void con_write(const char* text, std::size_t length) {
    write_out(STDOUT_FILENO, text, length);
}

void con_note(const char* text, std::size_t length) {
    write_out(STDERR_FILENO, text, length);
}

bool con_read_line(std::string& line) {
    terminal_line_mode();
    line.clear();
    bool any = false;
    for (;;) {
        // One byte at a time leaves whatever follows the line end unread for the next reader.
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // Input ending after "ab" still yields that line; the next call returns false.
        if (got <= 0) return any;
        any = true;
        // Enter is a carriage return where the terminal does not turn it into
        // a line feed (keys typed while it was in key mode).
        if (c == '\n' || c == '\r') return true;
        line.push_back(c);
    }
}

std::uint32_t clock_hundredths() {
    // 1239 milliseconds give 123; the 32-bit count wraps after about 497 days.
    return static_cast<std::uint32_t>(sys_milliseconds() / 10);
}

void clock_nap() {
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
}

int sys_run_for_line(const char* const* arguments, char* line, std::size_t size, int milliseconds) {
    if (size == 0) return -1;
    line[0] = '\0';
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, arguments[0], &actions, nullptr,
                                    const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, the read below would never see the end of the child's output.
    close(pipe_ends[1]);
    std::size_t length = 0;
    if (failed == 0) {
        const std::int64_t end = sys_milliseconds() + milliseconds;
        while (length + 1 < size && std::memchr(line, '\n', length) == nullptr) {
            // Recomputed on each pass, so signals and partial reads do not extend the deadline.
            const std::int64_t left = end - sys_milliseconds();
            if (left <= 0) break;
            pollfd entry{pipe_ends[0], POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t got = read(pipe_ends[0], line + length, size - 1 - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            length += static_cast<std::size_t>(got);
        }
        // The child is not yet reaped, so its process number cannot have been reused, even if it
        // has already ended.
        kill(child, SIGTERM);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipe_ends[0]);
    line[length] = '\0';
    if (char* newline = std::strchr(line, '\n'); newline != nullptr) *newline = '\0';
    // Output "on 0\nmore" returns 4, while an empty first line counts as failure.
    return failed == 0 && line[0] != '\0' ? static_cast<int>(std::strlen(line)) : -1;
}

}  // namespace vt
