// A small program over the real backend's window and keyboard, for the
// end-to-end tests of the window: it shows a fixed pattern and prints the key
// bytes that arrive.
//
//   window_probe [poll|read] [width height]
//
// The title is "Varnetide probe". The frame (640 x 480 unless given) holds
// colour (x / 8 + y / 8) mod 16 at each pixel, under a palette of 16 distinct
// colours. It prints "window 1" when a window opened ("window 0" when not),
// then "ready", then one line "key <byte>" per key byte until an Esc; then it
// goes back to the text mode, prints "passes <n>" (the key tests made) and
// ends with code 0. poll (the default) tests for keys in a loop as the
// program's main loop does; read waits in kbd_read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

void say(const std::string& text) {
    vt::con_write(text.data(), text.size());
}

// 16 distinct colours, intensities 0 to 63 (0x00BBGGRR).
constexpr std::uint32_t probe_palette[16] = {
    0x000000, 0x00002A, 0x003F15, 0x153F3F, 0x153F15, 0x3F3F15, 0x3F1515, 0x3F153F,
    0x002A00, 0x2A2A00, 0x2A0000, 0x2A002A, 0x00152A, 0x151515, 0x2A2A2A, 0x3F3F3F,
};

}  // namespace

int main(int argc, char** argv) {
    vt::sys_start();
    std::string mode = argc > 1 ? argv[1] : "poll";
    int width = argc > 3 ? std::atoi(argv[2]) : 640;
    int height = argc > 3 ? std::atoi(argv[3]) : 480;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = (x / 8 + y / 8) % 16;
    }
    vt::VideoFrame frame;
    frame.pixels = pixels.data();
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < 16; ++i)
        frame.palette[i] = probe_palette[i];
    frame.serial = 1;

    vt::video_title("Varnetide probe");
    bool window = vt::video_mode(&frame);
    say(std::string("window ") + (window ? "1" : "0") + "\n");
    say("ready\n");
    long passes = 0;
    for (;;) {
        int key = 0;
        if (mode == "read") {
            key = vt::kbd_read();
        } else {
            ++passes;
            if (!vt::kbd_hit()) continue;
            key = vt::kbd_read();
        }
        say("key " + std::to_string(key) + "\n");
        if (key == 27) break;
    }
    vt::video_mode(nullptr);
    say("passes " + std::to_string(passes) + "\n");
    vt::sys_exit(0);
}
