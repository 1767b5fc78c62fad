// A small program over the real backend's window and keyboard, for the
// end-to-end tests of the window: it shows a fixed pattern and prints the key
// bytes that arrive.
//
//   window_probe [poll|read] [width height]
//
// The title is "Varnetide probe"; the frame (640 x 480 unless given) is the
// one of tests/probe/probe_frame.h. It prints "window 1" when a window
// opened ("window 0" when not), then "ready", then one line "key <byte>" per
// key byte until an Esc; then it goes back to the text mode, prints
// "passes <n>" (the key tests made) and ends with code 0. poll (the
// default) tests for keys in a loop as the program's main loop does with a
// finished picture; draw does the same but changes a pixel in every pass, as
// while a picture is drawn; read waits in kbd_read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "probe/probe_frame.h"

namespace {

void say(const std::string& text) {
    vt::con_write(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    vt::sys_start();
    std::string mode = argc > 1 ? argv[1] : "poll";
    int width = argc > 3 ? std::atoi(argv[2]) : 640;
    int height = argc > 3 ? std::atoi(argv[3]) : 480;
    std::vector<std::uint8_t> pixels;
    vt::VideoFrame frame;
    vt::probe_frame(width, height, pixels, frame);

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
            if (mode == "draw") {
                pixels[static_cast<std::size_t>(passes % 64)] ^= 1;
                ++frame.serial;
            }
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
