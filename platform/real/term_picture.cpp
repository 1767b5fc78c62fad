// The frame shown in the terminal itself.
#include "platform/real/term_picture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/real/system.h"
#include "platform/real/terminal.h"
#include "platform/term_cells.h"

namespace vt {

namespace {

// Onto the alternate screen: cursor hidden, no line wrap (a cell in the last
// column never scrolls the screen).
constexpr char enter_text[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
// The whole screen in the terminal's own background.
constexpr char clear_text[] = "\x1b[0m\x1b[2J";
// Back: a sequence cut short is cancelled (CAN), colours, wrap and cursor as
// they were, the normal screen with the cursor where it was.
constexpr char leave_text[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Room for what goes before the cells.
constexpr std::size_t prefix_max = 64;

// A terminal whose size cannot be learnt.
constexpr int default_columns = 80;
constexpr int default_rows = 24;
// Larger sizes are taken as this (a bound on the buffers).
constexpr int max_columns = 1000;
constexpr int max_rows = 500;

constexpr std::int64_t long_ago = std::numeric_limits<std::int64_t>::min() / 2;

struct Picture {
    const VideoFrame* frame = nullptr;  // nullptr: the picture is off
    int descriptor = -1;                // the terminal, opened anew, not waiting on writes
    bool direct = false;                // 24-bit colour
    bool gone = false;                  // the terminal failed: nothing more is written
    TermLayout layout;
    TermScale scale;
    TermCells cells;  // the frame as cells, made anew for every frame
    TermCells shown;  // what the terminal has
    TermColors colors;
    std::uint32_t palette[256] = {};  // the palette colors was made from
    bool palette_known = false;
    std::vector<char> text;      // the text of the last frame
    std::size_t text_begin = 0;  // what of it is still to go out
    std::size_t text_end = 0;
    bool cut = false;        // text was dropped unfinished: cancel a cut sequence first
    bool clear = true;       // the screen is cleared before the next frame
    bool everything = true;  // the next frame writes every cell
    std::uint32_t shown_serial = 0;
    std::int64_t shown_at = long_ago;  // when the last frame was made, milliseconds
    std::int64_t text_at = long_ago;   // when console text last stepped out
    std::int64_t tried_at = long_ago;  // when the rest of a text was last tried
    bool winch_saved = false;
    struct sigaction old_winch {};
    sigset_t guarded{};
    // Read and written by the signal handlers.
    volatile sig_atomic_t on_screen = 0;  // the alternate screen is shown
    volatile sig_atomic_t resized = 0;    // the terminal's size may have changed
};

Picture picture;

void on_resize(int) {
    picture.resized = 1;
}

bool terminal_can_show() {
    if (isatty(STDOUT_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

bool says_direct_color() {
    const char* value = std::getenv("COLORTERM");
    return value != nullptr &&
           (strcasecmp(value, "truecolor") == 0 || strcasecmp(value, "24bit") == 0);
}

// The terminal of standard output opened once more, as a description of its
// own: not waiting on writes there leaves standard input and output as they
// are (they share their description, and the line reader waits on it).
int open_descriptor() {
    char name[256];
    int descriptor = -1;
    if (ttyname_r(STDOUT_FILENO, name, sizeof name) == 0)
        descriptor = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        descriptor = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return descriptor;
}

// Forgets the text not yet written; the screen then holds an unknown part of it.
void drop_text() {
    if (picture.text_begin < picture.text_end) {
        picture.cut = true;
        picture.everything = true;
    }
    picture.text_begin = 0;
    picture.text_end = 0;
}

// The terminal's size, the layout and every buffer made for them.
void relayout() {
    int columns = 0;
    int rows = 0;
    winsize size{};
    if (ioctl(picture.descriptor, TIOCGWINSZ, &size) == 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
    if (columns <= 0 || rows <= 0) {
        columns = default_columns;
        rows = default_rows;
    }
    columns = std::min(columns, max_columns);
    rows = std::min(rows, max_rows);
    const VideoFrame& frame = *picture.frame;
    picture.layout = term_cells_layout(frame.width, frame.height, columns, rows);
    term_cells_scale(picture.scale, picture.cells, frame.width, frame.height, picture.layout);
    picture.shown.width = picture.cells.width;
    picture.shown.height = picture.cells.height;
    picture.shown.cells.assign(picture.cells.cells.size(), 0);
    picture.text.resize(prefix_max +
                        term_cells_text_capacity(picture.layout.width, picture.layout.height));
    drop_text();
    picture.clear = true;
    picture.everything = true;
}

// One write of what is left of the text; the rest waits for the next update.
void write_text() {
    // A restore by a signal handler comes after the text, never before it.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &picture.guarded, &before);
    if (picture.on_screen) {
        for (;;) {
            ssize_t put = write(picture.descriptor, picture.text.data() + picture.text_begin,
                                picture.text_end - picture.text_begin);
            if (put >= 0) {
                picture.text_begin += static_cast<std::size_t>(put);
                break;
            }
            if (errno == EINTR) continue;
            // The terminal is busy: the rest goes out later.
            if (errno != EAGAIN && errno != EWOULDBLOCK) picture.gone = true;
            break;
        }
    } else {
        drop_text();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (picture.text_begin == picture.text_end) picture.text_begin = picture.text_end = 0;
}

char* append(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// The frame's text, made and sent.
void show_frame(std::int64_t now) {
    const VideoFrame& frame = *picture.frame;
    char* start = picture.text.data();
    char* at = start;
    if (picture.cut) *at++ = '\x18';
    if (!picture.on_screen) at = append(at, enter_text, sizeof enter_text - 1);
    if (picture.clear) at = append(at, clear_text, sizeof clear_text - 1);
    if (!picture.palette_known ||
        std::memcmp(picture.palette, frame.palette, sizeof picture.palette) != 0) {
        std::memcpy(picture.palette, frame.palette, sizeof picture.palette);
        picture.palette_known = true;
        term_cells_colors(picture.colors, picture.palette, picture.direct);
        picture.everything = true;
    }
    term_cells_convert(picture.scale, frame, picture.cells);
    at += term_cells_text(picture.cells, picture.shown, picture.colors, picture.layout.left,
                          picture.layout.top, picture.everything, at);
    picture.cut = false;
    picture.clear = false;
    picture.everything = false;
    picture.shown_serial = frame.serial;
    picture.shown_at = now;
    picture.text_begin = 0;
    picture.text_end = static_cast<std::size_t>(at - start);
    if (picture.text_end == 0) return;
    // From here on, every way out gives the normal screen back.
    picture.on_screen = 1;
    write_text();
}

void install_resize_handler() {
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    picture.winch_saved = sigaction(SIGWINCH, &action, &picture.old_winch) == 0;
}

void remove_resize_handler() {
    if (picture.winch_saved) sigaction(SIGWINCH, &picture.old_winch, nullptr);
    picture.winch_saved = false;
}

}  // namespace

bool term_picture_open(const VideoFrame* frame) {
    if (frame == nullptr) return false;
    if (picture.frame != nullptr) {
        // A new mode while the picture is on: the same screen, a new layout.
        picture.frame = frame;
        relayout();
        term_picture_update();
        return true;
    }
    if (!terminal_can_show()) return false;
    const int descriptor = open_descriptor();
    if (descriptor < 0) return false;
    picture = Picture{};
    picture.descriptor = descriptor;
    picture.direct = says_direct_color();
    picture.frame = frame;
    // The signals whose handlers restore the terminal are kept out while the
    // picture's text is written, so that none of it lands after the restore.
    sigemptyset(&picture.guarded);
    for (int signal_number : terminal_ending_signals)
        sigaddset(&picture.guarded, signal_number);
    sigaddset(&picture.guarded, SIGTSTP);
    install_resize_handler();
    relayout();
    term_picture_update();
    return true;
}

void term_picture_update() {
    if (picture.frame == nullptr || picture.gone) return;
    const VideoFrame& frame = *picture.frame;
    if (picture.resized || frame.width != picture.scale.frame_width ||
        frame.height != picture.scale.frame_height) {
        picture.resized = 0;
        relayout();
    }
    // Left (Ctrl-Z, console text): what was not written is for a screen that is gone.
    if (!picture.on_screen) {
        drop_text();
        // The way back to the normal screen cancelled a cut sequence already.
        picture.cut = false;
        picture.clear = true;
        picture.everything = true;
    }
    if (picture.text_begin < picture.text_end) {
        // The terminal is behind: one more try a millisecond at most.
        const std::int64_t now = sys_milliseconds();
        if (now == picture.tried_at) return;
        picture.tried_at = now;
        write_text();
        return;
    }
    if (picture.on_screen && !picture.everything && frame.serial == picture.shown_serial) return;
    const std::int64_t now = sys_milliseconds();
    if (now - picture.shown_at < term_picture_interval) return;
    if (!picture.on_screen) {
        // Back once console text has stopped, and only in the foreground.
        if (now - picture.text_at < term_picture_interval) return;
        if (!sys_in_foreground(picture.descriptor)) {
            picture.shown_at = now;
            return;
        }
    }
    show_frame(now);
}

bool term_picture_pending() {
    if (picture.frame == nullptr || picture.gone) return false;
    return !picture.on_screen || picture.everything || picture.text_begin < picture.text_end ||
           picture.frame->serial != picture.shown_serial;
}

void term_picture_close() {
    if (picture.frame == nullptr) return;
    term_picture_restore();
    remove_resize_handler();
    close(picture.descriptor);
    picture = Picture{};
}

void term_picture_step_out() {
    if (picture.frame == nullptr) return;
    picture.text_at = sys_milliseconds();
    term_picture_restore();
}

void term_picture_restore() {
    if (!picture.on_screen) return;
    picture.on_screen = 0;
    // Waiting as needed: the restore paths, never the picture.
    sys_write_all(STDOUT_FILENO, leave_text, sizeof leave_text - 1);
}

void term_picture_reset() {
    if (picture.frame != nullptr) {
        remove_resize_handler();
        close(picture.descriptor);
    }
    picture = Picture{};
}

}  // namespace vt
