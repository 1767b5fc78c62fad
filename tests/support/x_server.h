// A private X server (Xvfb) for the window tests, programs running against
// it in the background, and what a user does to their windows (xdotool, and
// the window manager's close request).
//
// x_tools_present tells whether Xvfb and xdotool are installed; the tests
// that need them skip without. XServer starts Xvfb on a free display number
// (-displayfd) with one 1280 x 1024 screen and no key repeat, and stops it
// at the end.
// Background starts a program with the display and standard input from
// /dev/null, collects its standard output and standard error, and lets the
// test wait for text or for its end. Waits have generous timeouts; no test
// looks at elapsed time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/png_check.h"
#include "support/process.h"

namespace vt {

bool x_tools_present();

// The full path of a program found on PATH; "" when it is not installed.
std::string program_on_path(const std::string& name);

struct XServer {
    std::string display;  // ":N"; empty when the server did not start
    pid_t pid = -1;
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // "DISPLAY=:N", for a child's environment.
    std::string environment() const { return "DISPLAY=" + display; }
};

// A program in the background.
struct Background {
    Background(const std::string& binary, const std::vector<std::string>& arguments,
               const std::string& directory, const std::vector<std::string>& environment);
    ~Background();  // kills it when it still runs
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits until the standard output holds the text; false on a timeout or
    // when the program ended without it.
    bool wait_for(const std::string& text, int timeout_seconds = 60);
    // Waits for the end; false on a timeout (the program is then killed).
    bool wait_exit(int timeout_seconds = 60);

    pid_t pid = -1;
    std::string out;
    std::string err;
    int code = -1;  // once ended: the exit code, -1 after a signal
    bool ended = false;

private:
    void collect(int milliseconds);
    int out_fd = -1;
    int err_fd = -1;
};

// Runs xdotool with the arguments on the display; its standard output.
RunResult xdotool(const XServer& server, const std::vector<std::string>& arguments);

// The first window on the screen whose name matches the pattern, waiting
// for it to appear; "" when none appears in time.
std::string x_find_window(const XServer& server, const std::string& pattern);

// Asks the window to close, as a window manager does when the user clicks
// its close button (WM_DELETE_WINDOW).
bool x_close_window(const XServer& server, const std::string& window);

// Drops the file (an absolute path) on the window as a file manager does,
// by the XDND protocol: enter, position, drop, the path handed over as a
// text/uri-list selection, and the target's finish awaited. False when the
// window does not take part or does not finish in time.
bool x_drop_file(const XServer& server, const std::string& window, const std::string& path);

// What the window shows on the screen, as RGB; empty when it cannot be read.
RgbImage x_window_image(const XServer& server, const std::string& window);

// The window's own area (its frame left out): size, and place on the screen.
struct XPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const XPlace&) const = default;
};
XPlace x_window_place(const XServer& server, const std::string& window);

// Waits until a window manager has announced itself on the screen; false
// when none does in time.
bool x_wait_window_manager(const XServer& server);

}  // namespace vt
