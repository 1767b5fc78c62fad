// A slow link between a terminal and a program, for the tests in real
// terminals: runs the command on a pseudo-terminal of its own and passes
// what it writes on to standard output at most the given number of bytes a
// second, as a modem or a congested ssh link would; what is typed goes
// through at once, and so does a change of the window's size (its pixel size
// included). Ends with the command's exit code once everything it wrote has
// gone out.
//
//   slow_pty BYTES_PER_SECOND COMMAND [ARGUMENT ...]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t resized = 0;

void on_resize(int) {
    resized = 1;
}

long long now_microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

bool write_all(int descriptor, const char* bytes, ssize_t count) {
    while (count > 0) {
        const ssize_t put = write(descriptor, bytes, static_cast<std::size_t>(count));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= put;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: slow_pty BYTES_PER_SECOND COMMAND [ARGUMENT ...]\n");
        return 2;
    }
    const long rate = std::max(std::atol(argv[1]), 100L);
    winsize size{};
    const bool sized = ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0;
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    int master = -1;
    const pid_t child =
        forkpty(&master, nullptr, terminal ? &saved : nullptr, sized ? &size : nullptr);
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    if (terminal) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigaction(SIGWINCH, &action, nullptr);

    // Bytes go out in slices of 10 milliseconds.
    const long slice = std::max(rate / 100, 1L);
    char buffer[4096];
    bool input_open = true;
    long long next = now_microseconds();
    for (;;) {
        if (resized) {
            resized = 0;
            if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
        }
        const long long wait = (next - now_microseconds()) / 1000;
        const bool may_send = wait <= 0;
        pollfd entries[2] = {{master, static_cast<short>(may_send ? POLLIN : 0), 0},
                             {STDIN_FILENO, static_cast<short>(input_open ? POLLIN : 0), 0}};
        const int ready = poll(entries, 2, may_send ? -1 : static_cast<int>(wait) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got > 0) {
                write_all(master, buffer, got);
            } else if (got == 0 || errno != EINTR) {
                input_open = false;
            }
        }
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(
                master, buffer,
                static_cast<std::size_t>(std::min<long>(slice, static_cast<long>(sizeof buffer))));
            if (got < 0 && errno == EINTR) continue;
            // The command and everything it started have closed the terminal.
            if (got <= 0) break;
            if (!write_all(STDOUT_FILENO, buffer, got)) break;
            next = now_microseconds() + 10000LL * got / slice;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
