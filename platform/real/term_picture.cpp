// The frame shown in the terminal itself.
#include "platform/real/term_picture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/real/system.h"
#include "platform/real/terminal.h"
#include "platform/term_cells.h"
#include "platform/term_pixels.h"
#include "platform/term_query.h"

namespace vt {

namespace {

// Onto the alternate screen: cursor hidden, no line wrap (a cell in the last
// column never scrolls the screen).
constexpr char enter_text[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
// The whole screen black: the cells of a black frame (a mode just set)
// need not be written then.
constexpr char clear_black_text[] = "\x1b[0m\x1b[48;5;16m\x1b[2J\x1b[0m";
// Every Kitty image of the screen deleted.
constexpr char delete_images_text[] = "\x1b_Ga=d,d=A,q=2\x1b\\";
// A sequence cut short ended: CAN cancels it in most terminals; a few go
// on reading a Sixel image (or any control string) until ST, which the
// others take as nothing.
constexpr char cancel_text[] = "\x18\x1b\\";
// Back: a sequence cut short is ended, colours, wrap and cursor as they
// were, the normal screen with the cursor where it was.
constexpr char leave_text[] = "\x18\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Room for what goes before the cells.
constexpr std::size_t prefix_max = 64;

// A terminal whose size cannot be learnt.
constexpr int default_columns = 80;
constexpr int default_rows = 24;
// Larger sizes are taken as this (a bound on the buffers).
constexpr int max_columns = 1000;
constexpr int max_rows = 500;

// A cell's size in pixels when the terminal tells none but was named by
// VARNETIDE_PICTURE.
constexpr int default_cell_width = 10;
constexpr int default_cell_height = 20;
// Sixel colour registers when the terminal does not say (a VT340's number).
constexpr int default_registers = 16;
// The most bands of one update.
constexpr int max_bands = 64;
// Kitty data goes out as PNG files: plain RGB is ten times larger, and the
// terminal's line discipline alone, on this machine, takes longer over it
// than zlib takes to make the PNG (let alone a network).
constexpr bool kitty_compressed = true;

constexpr std::int64_t long_ago = std::numeric_limits<std::int64_t>::min() / 2;

struct Picture {
    const VideoFrame* frame = nullptr;  // nullptr: the picture is off
    TermPictureKind kind = TermPictureKind::cells;
    int descriptor = -1;  // the terminal, opened anew, not waiting on writes
    bool direct = false;  // 24-bit colour
    bool gone = false;    // the terminal failed: nothing more is written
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
    std::int64_t shown_at = long_ago;    // when the last frame was made, milliseconds
    std::int64_t changed_at = long_ago;  // when a change being drawn was first seen
    std::int64_t text_at = long_ago;     // when console text last stepped out
    std::int64_t tried_at = long_ago;    // when the rest of a text was last tried
    // Real pixels: the cell size, the picture made and what the terminal has.
    int cell_width = 0;
    int cell_height = 0;
    int registers = default_registers;
    int max_width = 0;  // the largest Sixel image; 0: not known
    int max_height = 0;
    PixelPicture pixels;
    std::vector<std::uint8_t> shown_pixels;
    // Sixel: the picture's rows to the end of its last cell row, the rows
    // past the frame's in the colour pad_color (black), so that an image
    // covers every cell it reaches (a terminal may fill the rest of a cell
    // with its own background); the palette with that black added.
    int padded_height = 0;
    int pad_color = -1;
    std::uint32_t sixel_palette[256] = {};
    SixelWork sixel;
    KittyWork kitty;
    KittyImages images_shown;
    std::vector<std::uint32_t> covered;  // images an update covers wholly
    bool everything_next = false;        // the frame after this one goes out whole
    // Under tmux with its passthrough allowed: the pixels go to the terminal
    // outside, wrapped, placed from the pane's first cell there.
    bool tmux = false;
    int origin_column = 0;
    int origin_row = 0;
    std::vector<char> raw;      // a frame's pixel text before it is wrapped
    char tmux_cancel[32] = {};  // a cut image ended outside, wrapped
    std::size_t tmux_cancel_length = 0;
    char tmux_delete[64] = {};  // the Kitty images deleted outside, wrapped
    std::size_t tmux_delete_length = 0;
    bool winch_saved = false;
    struct sigaction old_winch {};
    sigset_t guarded{};
    // Read and written by the signal handlers.
    volatile sig_atomic_t on_screen = 0;  // the alternate screen is shown
    volatile sig_atomic_t resized = 0;    // the terminal's size may have changed
    volatile sig_atomic_t images = 0;     // Kitty images may be on the screen
};

Picture picture;

// The frame's text for the half-block picture, kept from one picture to the next.
struct Texts {
    std::string strip;              // the message strip's line
    std::vector<std::string> help;  // the help's lines while it is shown
    int help_left = 0;              // its pane, in frame pixels
    int help_top = 0;
    int help_right = 0;
    int help_bottom = 0;
    bool strip_changed = true;  // not yet on the terminal
    bool help_changed = false;
    int strip_row = -1;  // the terminal row (from 0) of the strip's line; -1: none
};

Texts texts;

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
    if (picture.kind != TermPictureKind::cells) {
        // The cell size from the kernel when it knows it; else as the terminal said.
        if (size.ws_xpixel > 0 && size.ws_ypixel > 0 && size.ws_col > 0 && size.ws_row > 0) {
            picture.cell_width = size.ws_xpixel / size.ws_col;
            picture.cell_height = size.ws_ypixel / size.ws_row;
        }
        const PixelLayout layout =
            term_pixels_layout(frame.width, frame.height, columns, rows, picture.cell_width,
                               picture.cell_height, picture.max_width, picture.max_height);
        term_pixels_prepare(picture.pixels, frame.width, frame.height, layout);
        picture.padded_height = layout.height;
        if (picture.kind == TermPictureKind::sixel)
            picture.padded_height = std::max(layout.rows * layout.cell_height, layout.height);
        picture.pixels.pixels.resize(static_cast<std::size_t>(layout.width) *
                                     static_cast<std::size_t>(picture.padded_height));
        picture.pad_color = -1;
        picture.shown_pixels.assign(picture.pixels.pixels.size(), 0);
        picture.scale.frame_width = frame.width;
        picture.scale.frame_height = frame.height;
        drop_text();
        picture.clear = true;
        picture.everything = true;
        return;
    }
    // The strip's text gets a row of its own below the picture.
    texts.strip_row = texts.strip.empty() || rows < 2 ? -1 : rows - 1;
    texts.strip_changed = true;
    picture.layout = term_cells_layout(frame.width, frame.height, columns,
                                       texts.strip_row < 0 ? rows : rows - 1);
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

// The cursor to the cell (counted from 0) at out; returns the end.
char* put_cursor(char* out, int row, int column) {
    *out++ = '\x1b';
    *out++ = '[';
    out = term_cells_number(out, static_cast<unsigned>(row + 1));
    *out++ = ';';
    out = term_cells_number(out, static_cast<unsigned>(column + 1));
    *out++ = 'H';
    return out;
}

// How dark a palette entry is: the sum of its intensities.
int pixel_darkness(std::uint32_t entry) {
    return static_cast<int>((entry & 63) + (entry >> 8 & 63) + (entry >> 16 & 63));
}

// The frame's changes as images of real pixels, written from at; returns the end.
std::size_t pixel_text(const VideoFrame& frame, std::size_t at) {
    PixelPicture& pixels = picture.pixels;
    const PixelLayout& layout = pixels.layout;
    term_pixels_make(pixels, frame);
    const bool kitty = picture.kind == TermPictureKind::kitty;
    int colors = std::clamp<int>(frame.palette_size, 1, 256);
    if (!kitty) {
        // Black for the rows past the frame's: an entry past the palette's,
        // or its darkest when it has every entry.
        int pad = colors;
        std::memcpy(picture.sixel_palette, frame.palette, sizeof picture.sixel_palette);
        if (colors < 256) {
            picture.sixel_palette[colors++] = 0;
        } else {
            pad = 0;
            for (int i = 1; i < 256; ++i)
                if (pixel_darkness(frame.palette[i]) < pixel_darkness(frame.palette[pad])) pad = i;
        }
        if (pad != picture.pad_color) {
            std::fill(
                pixels.pixels.begin() + static_cast<std::ptrdiff_t>(layout.width) * layout.height,
                pixels.pixels.end(), static_cast<std::uint8_t>(pad));
            picture.pad_color = pad;
            picture.everything = true;
        }
    }
    PixelBand bands[max_bands];
    int count = 0;
    if (picture.everything) {
        bands[count++] = PixelBand{0, 0, layout.width, layout.height};
        picture.shown_pixels = pixels.pixels;
    } else {
        count = term_pixels_changes(layout, pixels.pixels.data(), picture.shown_pixels.data(),
                                    bands, max_bands);
    }
    for (int i = 0; i < count; ++i) {
        PixelBand& band = bands[i];
        // A Sixel image at the picture's foot goes on to the end of its cell row.
        if (!kitty && band.y + band.height == layout.height)
            band.height = picture.padded_height - band.y;
        term_pixels_room(picture.text, at, 96);
        char* out = picture.text.data() + at;
        PixelRegion region;
        region.pixels =
            pixels.pixels.data() + static_cast<std::size_t>(band.y) * layout.width + band.x;
        region.stride = layout.width;
        region.width = band.width;
        region.height = band.height;
        if (!kitty) {
            out = put_cursor(out, picture.origin_row + layout.top + band.y / layout.cell_height,
                             picture.origin_column + layout.left + band.x / layout.cell_width);
            at = static_cast<std::size_t>(out - picture.text.data());
            at = term_sixel_encode(region, picture.sixel_palette, colors, picture.registers,
                                   picture.sixel, picture.text, at);
            continue;
        }
        // Kitty: an image of its own for each band, placed at its first
        // cell (the cursor stays); the images it covers wholly deleted.
        std::uint32_t id = 0;
        picture.covered.clear();
        if (picture.everything) {
            out = append(out, delete_images_text, sizeof delete_images_text - 1);
            id = term_kitty_whole(picture.images_shown, layout.columns, layout.rows);
        } else {
            id = term_kitty_place(
                picture.images_shown, band.x / layout.cell_width, band.y / layout.cell_height,
                (band.width + layout.cell_width - 1) / layout.cell_width,
                (band.height + layout.cell_height - 1) / layout.cell_height, picture.covered);
        }
        out = put_cursor(out, picture.origin_row + layout.top + band.y / layout.cell_height,
                         picture.origin_column + layout.left + band.x / layout.cell_width);
        char control[32];
        char* keys = append(control, "a=T,i=", 6);
        keys = term_cells_number(keys, id);
        keys = append(keys, ",C=1", 4);
        *keys = '\0';
        at = static_cast<std::size_t>(out - picture.text.data());
        at = term_kitty_encode(region, frame.palette, frame.palette_size, control, kitty_compressed,
                               picture.kitty, picture.text, at);
        picture.images = 1;
        for (std::uint32_t old : picture.covered) {
            term_pixels_room(picture.text, at, 48);
            constexpr char delete_image[] = "\x1b_Ga=d,d=I,i=";
            out = append(picture.text.data() + at, delete_image, sizeof delete_image - 1);
            out = term_cells_number(out, old);
            out = append(out, ",q=2\x1b\\", 6);
            at = static_cast<std::size_t>(out - picture.text.data());
        }
    }
    // Too many images to keep count of: the next frame goes out whole.
    if (kitty && picture.images_shown.cells.size() > term_kitty_max_images)
        picture.everything_next = true;
    return at;
}

// Text as the terminal can show it: printable ASCII, at most length of it.
std::size_t put_plain(char* out, const std::string& text, std::size_t length) {
    length = std::min(length, text.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : (c == 0 ? ' ' : '?');
    }
    return length;
}

// The strip's line and the help's lines after the cells, written from at
// when they changed or the cells may have covered them; returns the end.
std::size_t cells_text(const VideoFrame& frame, std::size_t at, bool cells_written) {
    const TermLayout& layout = picture.layout;
    if (texts.strip_row >= 0 && (texts.strip_changed || picture.everything)) {
        term_pixels_room(picture.text, at, static_cast<std::size_t>(layout.columns) + 32);
        char* out = put_cursor(picture.text.data() + at, texts.strip_row, 0);
        constexpr char blank_line[] = "\x1b[0m\x1b[2K";
        out = append(out, blank_line, sizeof blank_line - 1);
        out += put_plain(out, texts.strip, static_cast<std::size_t>(layout.columns - 1));
        at = static_cast<std::size_t>(out - picture.text.data());
    }
    texts.strip_changed = false;
    if (!texts.help.empty() && (texts.help_changed || cells_written)) {
        // The pane's cells, the text a cell in from its edges, a line a row.
        const int frame_width = std::max(frame.width, 1);
        const int frame_height = std::max(frame.height, 1);
        const int left = layout.left + texts.help_left * layout.width / frame_width + 1;
        const int right = layout.left + texts.help_right * layout.width / frame_width - 1;
        const int top = layout.top + texts.help_top * layout.height / frame_height + 1;
        const int bottom = layout.top + texts.help_bottom * layout.height / frame_height - 1;
        const int width = std::max(right - left + 1, 0);
        // Every row of the pane, those past the last line blank: the
        // frame's own help, in its pixel font, would show through as blocks.
        for (int row = top; row <= bottom; ++row) {
            const std::size_t line = static_cast<std::size_t>(row - top);
            term_pixels_room(picture.text, at, static_cast<std::size_t>(width) + 48);
            char* out = put_cursor(picture.text.data() + at, row, left);
            out = append(out, "\x1b[0;97;40m", 10);
            const std::size_t length =
                line < texts.help.size()
                    ? put_plain(out, texts.help[line], static_cast<std::size_t>(width))
                    : 0;
            out += length;
            // The rest of the line in black, so that the picture does not show through.
            for (std::size_t k = length; k < static_cast<std::size_t>(width); ++k)
                *out++ = ' ';
            out = append(out, "\x1b[0m", 4);
            at = static_cast<std::size_t>(out - picture.text.data());
        }
    }
    texts.help_changed = false;
    return at;
}

// The text from from to end wrapped for tmux's passthrough; returns the
// new end. tmux writes to the terminal between two of its strings (its
// cursor moves among them), so a string holds whole bands, each its cursor
// move and its image, as many as make about 16 kB.
std::size_t wrap_for_tmux(std::size_t from, std::size_t end) {
    constexpr std::size_t piece = 16384;
    picture.raw.assign(picture.text.begin() + static_cast<std::ptrdiff_t>(from),
                       picture.text.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<char>& raw = picture.raw;
    std::size_t at = from;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= raw.size(); ++i) {
        // A band starts with its cursor move: a string ends before one.
        const bool before_band = i >= 2 && i + 1 < raw.size() && raw[i - 2] == '\x1b' &&
                                 raw[i - 1] == '\\' && raw[i] == '\x1b' && raw[i + 1] == '[';
        if (i < raw.size() && !(before_band && i - begin >= piece)) continue;
        const std::size_t length = i - begin;
        term_pixels_room(picture.text, at, term_query_tmux_room(length));
        at += term_query_tmux_wrap(raw.data() + begin, length, picture.text.data() + at);
        begin = i;
    }
    return at;
}

// The frame's text, made and sent.
void show_frame(std::int64_t now) {
    const VideoFrame& frame = *picture.frame;
    const bool cells = picture.kind == TermPictureKind::cells;
    if (!cells) term_pixels_room(picture.text, 0, prefix_max);
    char* start = picture.text.data();
    char* at = start;
    if (picture.cut) {
        at = append(at, cancel_text, sizeof cancel_text - 1);
        at = append(at, picture.tmux_cancel, picture.tmux_cancel_length);
    }
    if (!picture.on_screen) at = append(at, enter_text, sizeof enter_text - 1);
    const bool cleared = picture.clear;
    if (cleared) at = append(at, clear_black_text, sizeof clear_black_text - 1);
    if (!picture.palette_known ||
        std::memcmp(picture.palette, frame.palette, sizeof picture.palette) != 0) {
        std::memcpy(picture.palette, frame.palette, sizeof picture.palette);
        picture.palette_known = true;
        term_cells_colors(picture.colors, picture.palette, picture.direct);
        picture.everything = true;
    }
    if (cells) {
        // The help gone: its cells painted again.
        if (texts.help_changed && texts.help.empty()) picture.everything = true;
        term_cells_convert(picture.scale, frame, picture.cells);
        // On a screen cleared to black, the cells of a black colour are there already.
        bool every_cell = picture.everything;
        if (cleared) {
            bool black[256];
            for (int i = 0; i < 256; ++i)
                black[i] = (frame.palette[i] & 0x3f3f3f) == 0;
            const std::vector<std::uint16_t>& now = picture.cells.cells;
            std::vector<std::uint16_t>& shown = picture.shown.cells;
            for (std::size_t i = 0; i < now.size(); ++i)
                shown[i] = black[now[i] >> 8] && black[now[i] & 255]
                               ? now[i]
                               : static_cast<std::uint16_t>(~now[i]);
            every_cell = false;
        }
        const std::size_t written =
            term_cells_text(picture.cells, picture.shown, picture.colors, picture.layout.left,
                            picture.layout.top, every_cell, at);
        at += written;
        const std::size_t end =
            cells_text(frame, static_cast<std::size_t>(at - start), written > 0);
        start = picture.text.data();
        at = start + end;
    } else {
        const std::size_t from = static_cast<std::size_t>(at - start);
        std::size_t end = pixel_text(frame, from);
        if (picture.tmux) end = wrap_for_tmux(from, end);
        start = picture.text.data();
        at = start + end;
    }
    picture.cut = false;
    picture.clear = false;
    picture.everything = picture.everything_next;
    picture.everything_next = false;
    picture.shown_serial = frame.serial;
    picture.shown_at = now;
    picture.changed_at = long_ago;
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

bool named(const char* value, const char* name) {
    return value != nullptr && strcasecmp(value, name) == 0;
}

// What tmux says of the pane, in one line: whether it lets text pass
// through to the terminal outside, and where the pane starts there (its
// place in the window, below a status line at the top).
bool tmux_passes_through() {
    const char* pane = std::getenv("TMUX_PANE");
    const char* format =
        "#{allow-passthrough} #{pane_left} #{pane_top} #{status} #{status-position}";
    std::vector<const char*> arguments = {"tmux", "display-message", "-p"};
    if (pane != nullptr && pane[0] != '\0') {
        arguments.push_back("-t");
        arguments.push_back(pane);
    }
    arguments.push_back(format);
    arguments.push_back(nullptr);
    char said[256];
    const int length = sys_run_for_line(arguments.data(), said, sizeof said, 2000);
    if (length <= 0) return false;
    char passthrough[16] = {};
    char status[16] = {};
    char position[16] = {};
    int left = 0;
    int top = 0;
    if (std::sscanf(said, "%15s %d %d %15s %15s", passthrough, &left, &top, status, position) < 3)
        return false;
    if (std::strcmp(passthrough, "0") == 0 || std::strcmp(passthrough, "off") == 0) return false;
    int status_lines = 0;
    if (std::strcmp(status, "on") == 0) status_lines = 1;
    if (status[0] >= '2' && status[0] <= '5' && status[1] == '\0') status_lines = status[0] - '0';
    picture.origin_column = std::max(left, 0);
    picture.origin_row = std::max(top, 0) + (std::strcmp(position, "top") == 0 ? status_lines : 0);
    // The texts the restore writes, made now: a signal handler makes none.
    picture.tmux_cancel_length =
        term_query_tmux_wrap(cancel_text, sizeof cancel_text - 1, picture.tmux_cancel);
    picture.tmux_delete_length = term_query_tmux_wrap(
        delete_images_text, sizeof delete_images_text - 1, picture.tmux_delete);
    return true;
}

// What kind of picture the terminal gets: as VARNETIDE_PICTURE names it,
// else Kitty graphics, Sixel or half blocks, as the terminal answers.
void choose_kind() {
    const char* wanted = std::getenv("VARNETIDE_PICTURE");
    picture.kind = TermPictureKind::cells;
    if (named(wanted, "cells")) return;
    const bool kitty = named(wanted, "kitty");
    const bool sixel = named(wanted, "sixel");
    // The Linux console has neither, and would show the question as text.
    const char* term = std::getenv("TERM");
    if (!kitty && !sixel && term != nullptr && std::strncmp(term, "linux", 5) == 0) return;
    // A multiplexer shows the terminal outside only what it passes through;
    // a question it does not pass would set tmux's pane title.
    const char* tmux = std::getenv("TMUX");
    if (tmux != nullptr && tmux[0] != '\0') {
        if (!tmux_passes_through()) {
            constexpr char note[] =
                "tmux passes no pictures through (its allow-passthrough is off): the "
                "picture is in half blocks.\n";
            con_write(note, sizeof note - 1);
            return;
        }
        picture.tmux = true;
    } else if (const char* screen = std::getenv("STY"); screen != nullptr && screen[0] != '\0') {
        constexpr char note[] = "Under GNU screen the picture is in half blocks.\n";
        con_write(note, sizeof note - 1);
        return;
    }
    TermAnswers answers;
    const bool asked = terminal_ask(term_picture_answer_wait, answers, picture.tmux);
    if (kitty || (!sixel && answers.kitty)) {
        picture.kind = TermPictureKind::kitty;
    } else if (sixel || answers.sixel) {
        picture.kind = TermPictureKind::sixel;
        // Too few colour registers for the palette: half blocks.
        if (!sixel && answers.color_registers > 0 && answers.color_registers < 16) {
            picture.kind = TermPictureKind::cells;
            return;
        }
        if (answers.color_registers > 0) picture.registers = std::min(answers.color_registers, 256);
        picture.max_width = answers.sixel_width;
        picture.max_height = answers.sixel_height;
    } else {
        return;
    }
    // The cell size: from the kernel (at every layout), else from the answers.
    winsize size{};
    const bool sized =
        ioctl(picture.descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
    if (sized && size.ws_xpixel > 0 && size.ws_ypixel > 0) return;
    if (answers.cell_width > 0 && answers.cell_height > 0) {
        picture.cell_width = answers.cell_width;
        picture.cell_height = answers.cell_height;
    } else if (sized && answers.area_width > 0 && answers.area_height > 0) {
        picture.cell_width = answers.area_width / size.ws_col;
        picture.cell_height = answers.area_height / size.ws_row;
    }
    if (picture.cell_width > 0 && picture.cell_height > 0) return;
    if (kitty || sixel) {
        picture.cell_width = default_cell_width;
        picture.cell_height = default_cell_height;
        return;
    }
    // Pixels of an unknown size cannot be fitted: half blocks.
    (void)asked;
    picture.kind = TermPictureKind::cells;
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
    if (!terminal_can_show() || named(std::getenv("VARNETIDE_PICTURE"), "none")) return false;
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
    choose_kind();
    relayout();
    term_picture_update();
    return true;
}

TermPictureKind term_picture_kind() {
    return picture.kind;
}

void term_picture_update() {
    if (picture.frame == nullptr || picture.gone) return;
    const VideoFrame& frame = *picture.frame;
    const bool strip_row_wanted = picture.kind == TermPictureKind::cells && !texts.strip.empty();
    if (picture.resized || frame.width != picture.scale.frame_width ||
        frame.height != picture.scale.frame_height ||
        (strip_row_wanted && texts.strip_row < 0 && picture.layout.rows > 1)) {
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
    const bool text_due = picture.kind == TermPictureKind::cells &&
                          ((texts.strip_changed && texts.strip_row >= 0) || texts.help_changed);
    if (picture.on_screen && !picture.everything && !text_due &&
        frame.serial == picture.shown_serial)
        return;
    const std::int64_t now = sys_milliseconds();
    // Real pixels cost more to make: 30 a second for a finished picture (a
    // key's change), 15 while one is being drawn, which it would slow.
    const int interval = picture.kind == TermPictureKind::cells || frame.busy != 0
                             ? term_picture_interval
                             : term_picture_pixel_interval;
    if (now - picture.shown_at < interval) return;
    // A picture still being drawn waits a while for its end: a key's
    // change is then one frame, not a part of it and the rest again.
    if (picture.on_screen && frame.busy != 0) {
        if (picture.changed_at == long_ago) picture.changed_at = now;
        if (now - picture.changed_at < term_picture_hold) return;
    }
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
    if (picture.tmux) {
        // tmux's own string ended (it then drops what it held of it), and
        // an image cut short outside, and the images there gone.
        sys_write_all(STDOUT_FILENO, cancel_text, sizeof cancel_text - 1);
        sys_write_all(STDOUT_FILENO, picture.tmux_cancel, picture.tmux_cancel_length);
        if (picture.images)
            sys_write_all(STDOUT_FILENO, picture.tmux_delete, picture.tmux_delete_length);
        picture.images = 0;
    }
    if (picture.images) {
        // A cut sequence ended first, then the images gone.
        sys_write_all(STDOUT_FILENO, cancel_text, sizeof cancel_text - 1);
        sys_write_all(STDOUT_FILENO, delete_images_text, sizeof delete_images_text - 1);
        picture.images = 0;
    }
    sys_write_all(STDOUT_FILENO, leave_text, sizeof leave_text - 1);
}

void term_picture_strip_text(const char* text) {
    const std::string now = text != nullptr ? text : "";
    if (now == texts.strip) return;
    texts.strip = now;
    texts.strip_changed = true;
}

void term_picture_help_text(const std::string* lines, int count, int left, int top, int right,
                            int bottom) {
    texts.help.assign(lines, lines + std::max(count, 0));
    texts.help_left = left;
    texts.help_top = top;
    texts.help_right = right;
    texts.help_bottom = bottom;
    texts.help_changed = true;
}

void term_picture_reset() {
    if (picture.frame != nullptr) {
        remove_resize_handler();
        close(picture.descriptor);
    }
    picture = Picture{};
    texts = Texts{};
}

}  // namespace vt
