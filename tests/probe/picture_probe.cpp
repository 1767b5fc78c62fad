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
//                         w makes the file "alive-<n>" for the n-th w, Esc ends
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

// Draws while testing for keys, as the viewer's loop does; returns the key
// bytes read up to and with the Esc.
std::string key_loop(bool busy) {
    std::string keys;
    int lines = 0;
    int alive = 0;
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
        draw_line(key, 15);
    }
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
        vt::kbd_hit();
        say("note while the picture is on\n");
    }
    const std::string keys = key_loop(mode == "busy");
    vt::video_mode(nullptr);
    say("keys" + keys + "\nEnd\n");
    vt::sys_exit(0);
}
