// The machine under the program: process, console, keyboard and clock.
//
// Everything the program needs from the operating system passes through this
// header (files have their own, platform/file.h). Two backends implement it
// and are chosen at link time: platform/real (the terminal, the window and
// the terminal picture) for the program, platform/test (scripted keys,
// captured console, fake clock) for the in-process tests. Only the platform
// files include system headers.
//
// Callers: the shell (start, console text, the interactive line, exit), the
// message layer, the key poll and the help (keyboard), the debug module
// (clock), the graphics operations (video).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

// Called once by main before anything else: records the executable's path and
// installs the handlers that restore the terminal on every way out.
void sys_start();

// The absolute path of the running executable, as DOS would hand it over.
const char* sys_program_path();

// Ends the process with the code. Restores the terminal first. The test backend
// throws SysExit instead, so that tests can watch the program end.
[[noreturn]] void sys_exit(int code);

// Thrown by the test backend's sys_exit.
struct SysExit {
    int code;
};

// The program's error routine, for a failure the platform meets on its own
// (the display's connection lost while a window is open): it reports the
// text and ends the program, and does not return. Given by the program once
// at start-up; without one the platform writes the text to standard error
// and ends with code 255.
using SysFailure = void (*)(const char* text);
void sys_set_failure(SysFailure routine);

// Writes console text to standard output and flushes it.
void con_write(const char* text, std::size_t length);

// Writes a note to standard error: what the console text itself could not
// carry (the -o file having refused it).
void con_note(const char* text, std::size_t length);

// Reads one line from standard input, without its line end (a line feed or a
// carriage return). A terminal is in its normal (echoing, line-editing) mode
// for the line. False when standard input ended before any character.
bool con_read_line(std::string& line);

// Whether a key byte is waiting; does not consume it.
bool kbd_hit();

// Takes the next key byte: a character, or 0 followed by an extended code.
// Waits when no byte is waiting.
int kbd_read();

// Takes every key at the head of the keyboard whose byte, or whose extended
// code, is code (as the key map reads them), looking at the key sources
// again whenever the buffer runs empty, so that the presses already typed
// are all found; the first other key, or none, ends it. How many keys it
// took. Never waits.
int kbd_skip_key(std::uint8_t code);

// Waits until a key byte is waiting, from any key source; does not consume it.
// Returns at once when no key can ever come (no terminal and no window).
void kbd_wait();

// Hundredths of a second from a monotonic clock.
std::uint32_t clock_hundredths();

// A short pause of the busy waits, so that they do not spin a core.
void clock_nap();

// The picture the program draws: colour numbers and the palette that turns
// them into colours. Owned by the graphics operations (display/gfx.h); the
// platform only reads it.
struct VideoFrame {
    const std::uint8_t* pixels = nullptr;  // width * height colour numbers, row by row
    int width = 0;
    int height = 0;
    // 0x00BBGGRR, each intensity 0 to 63. Entries 0 to 15 are the program's
    // colours; the shaded view's shades take the entries above, up to
    // palette_size. Pixels hold colour numbers below palette_size.
    std::uint32_t palette[256] = {};
    std::uint16_t palette_size = 16;  // entries in use, 16 to 256
    std::uint32_t serial = 0;         // changes whenever pixels or palette change
    // The ground colours, which give way to every drawn colour where the
    // picture is shown smaller than it is (the terminal picture), so that a
    // line one pixel wide still shows: ground, under everything drawn, and
    // ground_between, between the areas drawn on, which gives way to every
    // colour but ground. Told by the display (gfx_set_ground); the defaults
    // are its panes' black and the brown between them.
    std::uint8_t ground = 0;
    std::uint8_t ground_between = 12;
    // 1 while the program is still drawing a picture (its passes may draw
    // only what is clipped away, changing no pixel): key tests never wait then.
    std::uint8_t busy = 0;
};

// A palette entry holds three intensities of 6 bits (0x00BBGGRR, 0 to 63, as
// the PC's colour registers keep them; higher bits are ignored). They are
// shown as 8-bit intensities v * 255 / 63, rounded to the nearest: 0, 21, 42
// and 63 become 0, 85, 170 and 255. The window, the terminal picture and the
// PNG files all convert by these two, so a screenshot holds exactly the
// colours on the screen.
constexpr std::uint8_t video_intensity(std::uint32_t six_bits) {
    return static_cast<std::uint8_t>(((six_bits & 63) * 255 + 31) / 63);
}

// A palette entry as an opaque 0xAARRGGBB colour.
constexpr std::uint32_t video_argb(std::uint32_t entry) {
    return 0xFF000000u | std::uint32_t{video_intensity(entry)} << 16 |
           std::uint32_t{video_intensity(entry >> 8)} << 8 | video_intensity(entry >> 16);
}

// A graphics mode: from now on the frame is shown (a window of its size opens
// or is resized; without a window, the terminal picture or nothing). Shown at
// key tests (kbd_hit, kbd_read, kbd_wait) when the serial has changed, at
// most about 60 times a second in a window, 15 in the terminal. A key test
// that finds no key while the frame is not busy and its serial has not
// changed since the last test may wait a few milliseconds for a key: a
// finished picture costs almost no processor time. nullptr: back to the text
// mode. False when nothing can show the frame; drawing into it goes on all
// the same.
bool video_mode(const VideoFrame* frame);

// The window's title (the program and the model); kept for later windows.
void video_title(const char* title);

// Text in the frame that a coarse picture of it cannot make readable: the
// message strip's line as it is written, and the help's lines while they
// wait for a key over the main pane (left, top, right, bottom in frame
// pixels; no lines once the help is gone). The terminal's half-block
// picture shows them as terminal text.
void video_strip_text(const char* text);
void video_help_text(const std::string* lines, int count, int left, int top, int right, int bottom);

// A file dropped on the window, oldest first, as the system names it (an
// absolute path); false when none waits. Never waits.
bool video_dropped_file(std::string& path);

}  // namespace vt
