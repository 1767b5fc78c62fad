// A private X server for the window tests, and programs against it.
#include "support/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// The full path of a program found on PATH, or "".
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream entries(path != nullptr ? path : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        // An empty entry in PATH means the current directory, as it does for a shell.
        std::string candidate = (entry.empty() ? "." : entry) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Appends what the descriptor holds at the moment. It must be non-blocking: the loop ends when
// read has nothing more and fails, and on a blocking pipe it would hang until the other side
// closed. A descriptor of -1 also ends it at once, so a Background that did not start can still be
// collected.
void read_available(int fd, std::string& into) {
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace

std::string program_on_path(const std::string& name) {
    return find_program(name);
}

bool x_tools_present() {
    return !find_program("Xvfb").empty() && !find_program("xdotool").empty();
}

XServer::XServer() {
    std::string binary = find_program("Xvfb");
    if (binary.empty()) return;
    int ends[2];
    // A plain pipe, without close-on-exec, because the server must inherit the write end to report
    // its number on it.
    if (pipe(ends) != 0) return;
    pid = fork();
    if (pid == 0) {
        close(ends[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // A session of its own keeps the terminal's signals, such as Ctrl-C on the test run, from
        // reaching the server directly.
        setsid();
        std::string fd = std::to_string(ends[1]);
        // No key repeat: a test stalled between a key's press and release
        // would otherwise type it again.
        execl(binary.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
              "-nolisten", "tcp", "-noreset", "-ardelay", "600000", static_cast<char*>(nullptr));
        // _exit leaves out the exit handlers and the flushing of stdio buffers, which the child
        // shares as copies with the test program.
        _exit(127);
    }
    // With the parent's copy of the write end open, a server that dies early would give no end of
    // file, and the loop below would run its full 60 seconds.
    close(ends[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    // The number may arrive in pieces, so reading goes on to the newline. Polling in steps of 100
    // ms brings the loop back to the deadline when nothing comes.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd entry{ends[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char chunk[32];
        ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got <= 0) break;
        number.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    // Digits without the newline may be incomplete and are not used: "12\n" gives ":12", "12"
    // alone leaves display empty. The pid stays set either way, so the destructor still stops the
    // process.
    if (number.find('\n') != std::string::npos) {
        display = ":" + number.substr(0, number.find('\n'));
    }
}

XServer::~XServer() {
    // This also covers a failed fork, which leaves -1: kill(-1, ...) would signal every process
    // the user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

Background::Background(const std::string& binary, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::vector<std::string>& environment) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the pipe ends out of the started program; the copies dup2 makes on
    // descriptors 1 and 2 do not carry the flag. On failure pid stays -1, and wait_exit returns
    // false at once.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
    // putenv keeps the pointer it is given and wants it writable, so the entries are copied into
    // strings that live until execv.
    std::vector<std::string> words = environment;
    pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (std::string& entry : words)
            putenv(entry.data());
        // The change comes before execv, so a relative path to the binary is resolved from the new
        // directory. Exit code 126 tells a bad directory from 127, a program that could not be
        // run.
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> list;
        list.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& argument : arguments)
            list.push_back(const_cast<char*>(argument.c_str()));
        list.push_back(nullptr);
        execv(binary.c_str(), list.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    // read_available relies on both descriptors being non-blocking.
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
    fcntl(err_fd, F_SETFL, O_NONBLOCK);
}

Background::~Background() {
    // Once ended is set the process has been reaped and its number may belong to another one, so
    // it must not be signalled.
    if (pid > 0 && !ended) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
}

// One round of the waits: sleeps until there is output or the time is up, takes what is there,
// then looks whether the program has ended. poll's result is not needed, as the reads cope with
// empty pipes. poll skips negative descriptors, so without a program this is only a pause.
void Background::collect(int milliseconds) {
    pollfd entries[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    poll(entries, 2, milliseconds);
    read_available(out_fd, out);
    read_available(err_fd, err);
    if (ended || pid <= 0) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The program may have written between the reads above and its exit. Those bytes are still
        // in the pipes, and reading them now puts its last words into out and err by the time a
        // caller sees ended.
        read_available(out_fd, out);
        read_available(err_fd, err);
    }
}

bool Background::wait_for(const std::string& text, int timeout_seconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    // The text is looked for before ended is tested, so output written just before the exit still
    // counts. out is not emptied between calls: text that an earlier wait has already seen matches
    // again at once.
    while (out.find(text) == std::string::npos) {
        if (ended || Clock::now() > deadline) return false;
        collect(20);
    }
    return true;
}

bool Background::wait_exit(int timeout_seconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    while (!ended) {
        if (pid <= 0 || Clock::now() > deadline) return false;
        collect(20);
    }
    return true;
}

RunResult xdotool(const XServer& server, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.binary = find_program("xdotool");
    options.environment = {server.environment()};
    // A search with --sync waits for its window without a limit of its own, so this timeout is
    // what ends x_find_window when no window appears.
    options.timeout_seconds = 60;
    return run_program(arguments, options);
}

std::string x_find_window(const XServer& server, const std::string& pattern) {
    // Only a window that is on the screen can take the keyboard's focus.
    RunResult found = xdotool(server, {"search", "--sync", "--onlyvisible", "--name", pattern});
    // xdotool prints one window a line, and the first is taken: "123\n456\n" gives "123".
    std::string id = found.out.substr(0, found.out.find('\n'));
    return found.code == 0 ? id : "";
}

bool x_close_window(const XServer& server, const std::string& window) {
    Display* display = XOpenDisplay(server.display.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Base 0 reads both the decimal numbers xdotool prints and hexadecimal ones with 0x.
    event.xclient.window = std::strtoul(window.c_str(), nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // Closing the connection also flushes the request. A true result means only that the message
    // was sent; whether the window closes is up to the program, and the caller has to wait for
    // that.
    XCloseDisplay(display);
    return sent != 0;
}

namespace {

// One XDND message from the source to the target.
void xdnd_send(Display* display, Window target, Atom type, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// The next event of the source, waiting up to the deadline; false on a timeout.
bool next_event(Display* display, XEvent& event, std::chrono::steady_clock::time_point deadline) {
    // XPending looks into Xlib's own queue first: an event already read from the socket would not
    // wake poll. The short polls bring the loop back to the deadline, and an event that is already
    // there is returned even when the deadline has passed.
    while (XPending(display) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        poll(&entry, 1, 50);
    }
    XNextEvent(display, &event);
    return true;
}

// A request the server refused, as when the window is not wholly on the
// screen for XGetImage: Xlib's own handler would end the test program.
bool x_request_failed = false;
// Only notes the failure and returns, which lets Xlib carry on; the flag is read after an XSync.
int note_x_error(Display*, XErrorEvent*) {
    x_request_failed = true;
    return 0;
}

}  // namespace

bool x_drop_file(const XServer& server, const std::string& window, const std::string& path) {
    Display* display = XOpenDisplay(server.display.c_str());
    if (display == nullptr) return false;
    const Window target = std::strtoul(window.c_str(), nullptr, 0);
    // The source window is not mapped. It exists to own the selection and to be the address the
    // target's replies go to.
    const Window source =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"),
               position = atom("XdndPosition"), status = atom("XdndStatus"),
               drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
               uri_list = atom("text/uri-list");
    // The version the target speaks, from its XdndAware property.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    long version = 0;
    // Asks for one item of the property. Xlib hands 32-bit items over as longs, even where a long
    // has 64 bits, hence the cast below.
    if (XGetWindowProperty(display, target, aware, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &value) == Success &&
        value != nullptr && count == 1) {
        // The exchange uses the lower of the target's version and 5: a target announcing 4 gets 4,
        // one announcing 6 gets 5. Without the property the version stays 0 and no drop is tried.
        version = std::min(5L, static_cast<long>(*reinterpret_cast<unsigned long*>(value)));
    }
    if (value != nullptr) XFree(value);
    bool done = false;
    if (version >= 3) {
        // The source must own the selection before the drop is sent, since the target fetches the
        // path by asking the selection's owner.
        XSetSelectionOwner(display, selection, source, CurrentTime);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, target, &attributes);
        int x = 0, y = 0;
        Window child = None;
        // The position message wants coordinates on the root window, so the middle of the target
        // is translated from its own.
        XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                              attributes.height / 2, &x, &y, &child);
        const long src = static_cast<long>(source);
        // The version sits in the top byte of the second value. Bit 0 is left clear, which says
        // that the types offered all fit into the message's three places; here one is used.
        xdnd_send(display, target, enter, {src, version << 24, static_cast<long>(uri_list), 0, 0});
        // x goes into the upper 16 bits and y into the lower: 300, 200 becomes 300 * 65536 + 200 =
        // 19661000.
        xdnd_send(display, target, position,
                  {src, 0, (long{x} << 16) | y, CurrentTime, static_cast<long>(copy)});
        const std::string data = "file://" + path + "\r\n";
        // One deadline for the whole exchange, so a target that keeps sending events cannot
        // stretch it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        XEvent event;
        while (!done && next_event(display, event, deadline)) {
            if (event.type == ClientMessage && event.xclient.message_type == status) {
                // Bit 0 is the target's consent to a drop here. While it is clear nothing is
                // dropped, and a target that goes on refusing makes the function return false at
                // the deadline.
                if (event.xclient.data.l[1] & 1) {
                    xdnd_send(display, target, drop, {src, 0, CurrentTime, 0, 0});
                }
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                // The bytes must be in the requestor's property before the notification goes out,
                // because the requestor reads the property when it is notified.
                XChangeProperty(display, request.requestor, request.property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.property = request.property;
                reply.xselection.time = request.time;
                XSendEvent(display, request.requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                done = true;
            }
        }
    }
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return done;
}

RgbImage x_window_image(const XServer& server, const std::string& window) {
    RgbImage result;
    Display* display = XOpenDisplay(server.display.c_str());
    if (display == nullptr) return result;
    x_request_failed = false;
    // The handler belongs to the whole process, not to this connection, so it is set only around
    // these requests, with the flag cleared first.
    XSetErrorHandler(note_x_error);
    Window id = std::strtoul(window.c_str(), nullptr, 0);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) != 0) {
        XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            result.width = attributes.width;
            result.height = attributes.height;
            result.rgb.reserve(static_cast<std::size_t>(result.width) * result.height * 3);
            for (int y = 0; y < result.height; ++y) {
                for (int x = 0; x < result.width; ++x) {
                    // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                    // pixel 0x102030 gives 16, 32, 48. This fits the 24-bit screen XServer asks
                    // for.
                    unsigned long pixel = XGetPixel(image, x, y);
                    result.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
                    result.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
                    result.rgb.push_back(static_cast<std::uint8_t>(pixel));
                }
            }
            XDestroyImage(image);
        }
    }
    // Errors come back asynchronously. The sync makes the server answer everything sent so far, so
    // that the handler has run before the flag is read; the default handler returns only once the
    // connection is closed.
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(nullptr);
    if (x_request_failed) result = RgbImage{};
    return result;
}

XPlace x_window_place(const XServer& server, const std::string& window) {
    XPlace place;
    Display* display = XOpenDisplay(server.display.c_str());
    if (display == nullptr) return place;
    Window id = std::strtoul(window.c_str(), nullptr, 0);
    XWindowAttributes attributes{};
    Window child;
    // The attributes' own x and y are relative to the parent, which is the frame once a window
    // manager has put one around the window. Translating the window's corner 0, 0 to the root
    // gives its place on the screen.
    if (XGetWindowAttributes(display, id, &attributes) != 0 &&
        XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                              &child) != 0) {
        place.width = attributes.width;
        place.height = attributes.height;
    }
    XCloseDisplay(display);
    return place;
}

bool x_wait_window_manager(const XServer& server) {
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        Display* display = XOpenDisplay(server.display.c_str());
        if (display == nullptr) return false;
        // The check window's property is set once the manager runs.
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        bool running = false;
        if (check != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                   AnyPropertyType, &type, &format, &count, &left,
                                   &data) == Success) {
                // A missing property also counts as Success, with type None and no items, so the
                // type and count decide.
                running = type != None && count == 1;
                if (data != nullptr) XFree(data);
            }
        }
        XCloseDisplay(display);
        if (running) return true;
        usleep(50000);
    }
    return false;
}

}  // namespace vt
