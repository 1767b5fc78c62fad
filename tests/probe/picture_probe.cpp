// A small program over the real backend's video output, for the end-to-end
// tests of the terminal picture: it sets a 640x480 frame as a graphics mode
// and draws into it while it tests for keys, as the viewer's loop does.
//
//   picture_probe keys    draws a line for every key; Esc ends the mode,
//                         then it prints the key bytes it read and "End"
//   picture_probe text    prints a line of console text while the picture
//                         is on, then goes on as keys
//   picture_probe crash   waits for a key, then dies of a segmentation fault
//   picture_probe busy    draws without end, so that every frame changes;
//                         w makes the file "alive-<n>" for the n-th w; p
//                         changes the palette, waits past the picture's
//                         interval and tests for a key (so that a frame in
//                         full is due and tried), then makes "tried-<n>";
//                         Esc ends
//   picture_probe modes   with a resize handler of its own, sets the mode
//                         under an all-black palette, then, a little more
//                         than a picture interval later, a 320x200 mode, then
//                         the text mode, with no key test at all; then sends
//                         itself SIGWINCH and prints whether its handler got
//                         it ("resize handled" or "resize lost"), and "End"
//
// Before the mode it prints "Start"; when the mode cannot be shown it prints
// "no picture" and goes on all the same.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr int width = 640;
constexpr int height = 480;

void say(const std::string& text) {
    vt::con_write(text.data(), text.size());
}

struct Probe {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(width * height, 12);
    vt::VideoFrame frame;
};

Probe probe;

void set(int x, int y, std::uint8_t color) {
    probe.pixels[static_cast<std::size_t>(y) * width + x] = color;
    ++probe.frame.serial;
}

// A horizontal line one pixel high in the main pane.
void draw_line(int index, std::uint8_t color) {
    const int y = 20 + (index * 37) % 440;
    for (int x = 20; x < 460; ++x)
        set(x, y, color);
}

// The program's screen: brown, a black main pane, a white frame.
void draw_screen() {
    for (int y = 5; y < 475; ++y)
        for (int x = 5; x < 475; ++x)
            set(x, y, 0);
    for (int x = 0; x < width; ++x) {
        set(x, 0, 15);
        set(x, height - 1, 15);
    }
}

// Past the picture's interval, so that the next frame is due at once.
void wait_past_interval() {
    const std::uint32_t since = vt::clock_hundredths();
    while (vt::clock_hundredths() - since < 12)
        vt::clock_nap();
}

// Draws while testing for keys, as the viewer's loop does; returns the key
// bytes read up to and with the Esc.
std::string key_loop(bool busy) {
    std::string keys;
    int lines = 0;
    int alive = 0;
    int tried = 0;
    for (;;) {
        // Something drawn every pass for a while (or for ever), then a
        // finished picture that waits for keys.
        if (busy || lines < 40) {
            // Each sweep over the pane in a colour of its own.
            draw_line(lines, static_cast<std::uint8_t>(1 + (lines / 440 + lines) % 11));
            ++lines;
            if (!vt::kbd_hit()) continue;
        }
        const int key = vt::kbd_read();
        keys += " " + std::to_string(key);
        if (key == 27) return keys;
        if (key == 'w') {
            const std::string name = "alive-" + std::to_string(++alive);
            if (std::FILE* file = std::fopen(name.c_str(), "w")) std::fclose(file);
        }
        if (key == 'p') {
            for (std::uint32_t& color : probe.frame.palette)
                color ^= 0x010101u;
            ++probe.frame.serial;
            wait_past_interval();
            vt::kbd_hit();
            const std::string name = "tried-" + std::to_string(++tried);
            if (std::FILE* file = std::fopen(name.c_str(), "w")) std::fclose(file);
        }
        draw_line(key, 15);
    }
}

volatile sig_atomic_t resize_handled = 0;

void on_resize(int) {
    resize_handled = 1;
}

// Modes set and left without a key test between them.
void modes() {
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
    // A fade-in's first frame: every colour black.
    for (std::uint32_t& color : probe.frame.palette)
        color = 0;
    say("Start\n");
    vt::video_mode(&probe.frame);
    wait_past_interval();
    std::vector<std::uint8_t> small(320 * 200, 15);
    vt::VideoFrame frame;
    frame.pixels = small.data();
    frame.width = 320;
    frame.height = 200;
    for (int i = 0; i < 16; ++i)
        frame.palette[i] = static_cast<std::uint32_t>(i * 4) * 0x010101u;
    vt::video_mode(&frame);
    vt::video_mode(nullptr);
    raise(SIGWINCH);
    say(resize_handled ? "resize handled\nEnd\n" : "resize lost\nEnd\n");
}

}  // namespace

int main(int argc, char** argv) {
    vt::sys_start();
    const std::string mode = argc > 1 ? argv[1] : "";
    probe.frame.pixels = probe.pixels.data();
    probe.frame.width = width;
    probe.frame.height = height;
    for (int i = 0; i < 16; ++i)
        probe.frame.palette[i] = static_cast<std::uint32_t>(i * 4) * 0x010101u;
    if (mode == "modes") {
        modes();
        vt::sys_exit(0);
    }
    say("Start\n");
    const bool shown = vt::video_mode(&probe.frame);
    // The terminal in key mode before anything is typed.
    vt::kbd_hit();
    if (!shown) say("no picture\n");
    draw_screen();
    if (mode == "crash") {
        vt::kbd_read();
        raise(SIGSEGV);
    }
    if (mode == "text") {
        // The screen drawn is on the terminal before the text.
        wait_past_interval();
        vt::kbd_hit();
        say("note while the picture is on\n");
    }
    const std::string keys = key_loop(mode == "busy");
    vt::video_mode(nullptr);
    say("keys" + keys + "\nEnd\n");
    vt::sys_exit(0);
}
