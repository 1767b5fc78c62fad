// What a key costs over a slow link, in each kind of terminal picture: the
// viewer runs on a pseudo-terminal whose output is read at most so many
// bytes a second (a modem, a congested ssh link); once its first picture is
// out, keys that turn the model are typed one at a time, each once the
// picture is still again. For each key: the bytes it made the viewer write
// and the time from the key to the last of them. The terminal answers none
// of the viewer's questions; the kind is named by VARNETIDE_PICTURE, the
// cell size by the pseudo-terminal (8 x 16 pixels). The model is a sphere
// of half a million triangles, written by the benchmark, whose picture
// takes a few tens of milliseconds to draw (the knot, a few).
//
// Run by hand, from the project's root, with the viewer built:
//   build-bench/bench/term_link_bench build/varnetide [bytes-per-second] [keys] [model]
// (default 20000 bytes a second, 6 keys, the sphere).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"

namespace {

long long now_microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

struct Link {
    int master = -1;
    pid_t child = -1;
    long rate = 20000;
    long long next = 0;  // when the next slice may be read
    long long bytes = 0;
    long long last_at = 0;  // when the last byte came
};

// Reads what the link lets through for up to milliseconds, or until the
// output has been quiet for quiet milliseconds (0: never); false once the
// viewer has closed the terminal.
bool pump(Link& link, int milliseconds, int quiet) {
    const long long end = now_microseconds() + milliseconds * 1000LL;
    const long slice = std::max(link.rate / 100, 1L);
    char buffer[4096];
    for (;;) {
        const long long now = now_microseconds();
        if (now >= end) return true;
        if (quiet > 0 && link.last_at > 0 && now - link.last_at >= quiet * 1000LL) return true;
        if (now < link.next) {
            usleep(static_cast<useconds_t>(std::min(link.next - now, end - now)));
            continue;
        }
        pollfd entry{link.master, POLLIN, 0};
        const int ready = poll(&entry, 1, 5);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t got = read(link.master, buffer,
                                 static_cast<std::size_t>(std::min<long>(slice, sizeof buffer)));
        if (got <= 0) return false;
        link.bytes += got;
        link.last_at = now_microseconds();
        link.next = link.last_at + 10000LL * got / slice;
    }
}

// A sphere of 2 x rings x rings triangles as a RAW file.
bool write_sphere(const std::string& path, int rings) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("object\n", file);
    auto point = [&](int i, int j, double* at) {
        const double theta = M_PI * i / rings;
        const double phi = 2 * M_PI * j / rings;
        at[0] = std::sin(theta) * std::cos(phi);
        at[1] = std::sin(theta) * std::sin(phi);
        at[2] = std::cos(theta);
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < rings; ++j) {
            double a[3], b[3], c[3], d[3];
            point(i, j, a);
            point(i + 1, j, b);
            point(i + 1, j + 1, c);
            point(i, j + 1, d);
            std::fprintf(file, "%g %g %g %g %g %g %g %g %g\n", a[0], a[1], a[2], b[0], b[1], b[2],
                         c[0], c[1], c[2]);
            std::fprintf(file, "%g %g %g %g %g %g %g %g %g\n", a[0], a[1], a[2], c[0], c[1], c[2],
                         d[0], d[1], d[2]);
        }
    return std::fclose(file) == 0;
}

void run(const char* binary, const char* model, const char* kind, long rate, int keys) {
    Link link;
    link.rate = rate;
    winsize size{};
    size.ws_col = 160;
    size.ws_row = 50;
    size.ws_xpixel = 160 * 8;
    size.ws_ypixel = 50 * 16;
    link.child = forkpty(&link.master, nullptr, nullptr, &size);
    if (link.child < 0) return;
    if (link.child == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("TMUX");
        setenv("TERM", "xterm-256color", 1);
        setenv("VARNETIDE_PICTURE", kind, 1);
        execl(binary, binary, "-m", "8000", model, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The first picture, until it is still for a second.
    pump(link, 60000, 1000);
    std::vector<double> bytes;
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        const char* key = i % 2 == 0 ? "\x1b[D" : "\x1b[A";
        link.bytes = 0;
        link.last_at = 0;
        const long long typed = now_microseconds();
        if (write(link.master, key, 3) != 3) break;
        if (!pump(link, 60000, 700)) break;
        bytes.push_back(static_cast<double>(link.bytes));
        times.push_back(link.last_at > 0 ? (link.last_at - typed) / 1000.0 : 0.0);
    }
    if (write(link.master, "\x1b", 1) == 1) pump(link, 20000, 0);
    kill(link.child, SIGTERM);
    waitpid(link.child, nullptr, 0);
    close(link.master);
    std::printf("%-6s  %8.0f bytes a key (median, of %zu)  %7.0f ms to its last byte\n", kind,
                vt::median(bytes), bytes.size(), vt::median(times));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: term_link_bench VIEWER [BYTES_PER_SECOND] [KEYS]\n");
        return 2;
    }
    const long rate = argc > 2 ? std::atol(argv[2]) : 20000;
    const int keys = argc > 3 ? std::atoi(argv[3]) : 6;
    std::string model = argc > 4 ? argv[4] : "";
    char directory[] = "/tmp/term_link_bench.XXXXXX";
    if (model.empty()) {
        if (mkdtemp(directory) == nullptr) return 1;
        model = std::string(directory) + "/sphere.raw";
        if (!write_sphere(model, 500)) return 1;
    }
    std::printf("%ld bytes a second, 160 x 50 cells of 8 x 16 pixels, %s\n", rate, model.c_str());
    for (const char* kind : {"cells", "sixel", "kitty"})
        run(argv[1], model.c_str(), kind, rate, keys);
    if (argc <= 4) {
        std::remove(model.c_str());
        rmdir(directory);
    }
    return 0;
}
