// A small program over the real backend's keyboard, for the end-to-end tests
// of the terminal: it shows the key bytes that the terminal delivers.
//
//   key_probe read N    reads N key bytes and prints them
//   key_probe fill N    waits for typed keys, takes one look at the keyboard,
//                       prints how many bytes still wait in the terminal,
//                       then reads N key bytes and prints them
//   key_probe line      waits until something is typed (while in key mode),
//                       reads a line, prints it, then reads 1 key byte
//   key_probe wait      waits for a key that never comes (for signals)
//   key_probe abort     ends with abort()
//   key_probe crash     ends with a segmentation fault
//
// Every mode first puts the terminal into key mode, then prints "ready".
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

void say(const std::string& text) {
    vt::con_write(text.data(), text.size());
}

// One line "key <byte>" per byte read.
void print_keys(int count) {
    for (int i = 0; i < count; ++i)
        say("key " + std::to_string(vt::kbd_read()) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    vt::sys_start();
    std::string mode = argc > 1 ? argv[1] : "";
    int count = argc > 2 ? std::atoi(argv[2]) : 0;
    vt::kbd_hit();
    say("ready\n");
    if (mode == "read") {
        print_keys(count);
    } else if (mode == "fill") {
        while (!vt::kbd_hit())
            vt::clock_nap();
        // Let the rest of what was typed arrive, then look once more.
        for (int i = 0; i < 50; ++i)
            vt::clock_nap();
        vt::kbd_hit();
        int waiting = 0;
        ioctl(STDIN_FILENO, FIONREAD, &waiting);
        say("waiting " + std::to_string(waiting) + "\n");
        print_keys(count);
    } else if (mode == "line") {
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        poll(&entry, 1, -1);
        std::string line;
        vt::con_read_line(line);
        say("line [" + line + "]\n");
        print_keys(1);
    } else if (mode == "wait") {
        vt::kbd_read();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "crash") {
        raise(SIGSEGV);
    }
    vt::sys_exit(0);
}
