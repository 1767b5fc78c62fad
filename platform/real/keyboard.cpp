// The PC keyboard of the real backend: one buffer for every key source.
#include "platform/real/keyboard.h"

#include <poll.h>

#include <cstdint>
#include <limits>

#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "platform/real/system.h"
#include "platform/real/terminal.h"
#include "platform/real/video.h"
#include "platform/real/window.h"

namespace vt {

namespace {

// How long a wait for a key sleeps at a time while the window is open or the
// frame waits to be shown, and otherwise (the terminal alone).
constexpr int short_wait = 5;
constexpr int long_wait = 100;

struct Keyboard {
    KeyBuffer keys;
    // When the sources were looked at last (milliseconds, coarse clock).
    std::int64_t last_look = std::numeric_limits<std::int64_t>::min() / 2;
    // The frame's serial at the previous key test, when a frame was set.
    std::uint32_t last_serial = 0;
    bool serial_seen = false;
    long idle_waits = 0;  // how often a key test waited, since the reset
};

Keyboard keyboard;

// Milliseconds of the coarse monotonic clock: a key test costs a few
// nanoseconds for it.
std::int64_t coarse_now() {
    return sys_milliseconds(CLOCK_MONOTONIC_COARSE);
}

// Looks at every source: keys into the buffer, the frame shown when due.
void look(bool may_wait) {
    keyboard.last_look = coarse_now();
    terminal_fill(may_wait);
    window_pump();
    video_refresh(keyboard.last_look);
}

bool sources_can_deliver() {
    return terminal_can_deliver() || window_is_open();
}

// Sleeps up to the time, or until the terminal or the window has something,
// then looks at the sources again.
void wait_and_look(int milliseconds, bool may_wait) {
    pollfd entries[2];
    nfds_t count = 0;
    int terminal_descriptor = terminal_wait_descriptor();
    if (terminal_descriptor >= 0) entries[count++] = pollfd{terminal_descriptor, POLLIN, 0};
    if (window_is_open()) {
        int window_descriptor = window_wait_descriptor();
        if (window_descriptor < 0 && count == 0) {
            // No descriptor to wait on: SDL waits, and takes the events.
            window_wait(milliseconds);
            keyboard.last_look = coarse_now();
            terminal_fill(may_wait);
            video_refresh(keyboard.last_look);
            return;
        }
        if (window_descriptor >= 0) entries[count++] = pollfd{window_descriptor, POLLIN, 0};
        // Without a descriptor the window's events wait for the look below.
        if (window_events_ready()) milliseconds = 0;
    }
    poll(count > 0 ? entries : nullptr, count, milliseconds);
    look(may_wait);
}

int wait_step() {
    return window_is_open() || video_refresh_pending() ? short_wait : long_wait;
}

}  // namespace

bool keyboard_put_key(const unsigned char* bytes, std::size_t count) {
    if (count == 2 && bytes[0] == 0) {
        if (key_is_f12(bytes[1])) {
            video_screenshot();
            return true;
        }
        if (key_is_f11(bytes[1])) return true;
    }
    return key_buffer_put(keyboard.keys, bytes, count);
}

bool keyboard_full() {
    return key_buffer_full(keyboard.keys);
}

void keyboard_reset() {
    keyboard = Keyboard{};
}

long keyboard_idle_waits() {
    return keyboard.idle_waits;
}

// A key already in the buffer is reported at once. In the text mode every
// key test looks at the sources, so that each console message sees the keys
// typed before it, and decides an Esc that may begin a sequence at once
// (waiting for the rest as the terminal does). In a graphics mode the key
// test is the main loop's and never blocks: the sources are looked at, and
// the frame shown when due (platform/real/video.h), at most once per tick of
// the coarse clock; in between, a key test costs a clock reading. A key test
// that finds no key while the frame is not busy and has not changed since
// the last test (the main loop only polls) waits up to keyboard_idle_wait
// milliseconds for a key, so that a finished picture costs almost no
// processor time, while a picture being drawn is never slowed.
bool kbd_hit() {
    if (!key_buffer_empty(keyboard.keys)) return true;
    const bool active = video_active();
    if (!active) {
        // The text mode: every key test looks, as each message's keys are
        // its own, and decides an Esc at once.
        keyboard.serial_seen = false;
        look(true);
        return !key_buffer_empty(keyboard.keys);
    }
    const std::uint32_t serial = video_serial();
    const bool unchanged = keyboard.serial_seen && serial == keyboard.last_serial;
    keyboard.last_serial = serial;
    keyboard.serial_seen = true;
    // A finished picture: the main loop only polls.
    const bool idle = unchanged && !video_busy();
    // At most one look per tick; an idle key test then waits, and looks again.
    if (coarse_now() - keyboard.last_look >= 1) look(false);
    if (key_buffer_empty(keyboard.keys) && !sources_can_deliver()) {
        // No key source left (no window, and standard input is no terminal
        // or has gone): the program cannot be steered, so the keyboard holds
        // an Esc, as a closed window's does, and the program ends.
        const unsigned char esc = 27;
        key_buffer_put(keyboard.keys, &esc, 1);
    } else if (idle && key_buffer_empty(keyboard.keys)) {
        wait_and_look(keyboard_idle_wait, false);
        ++keyboard.idle_waits;
    }
    return !key_buffer_empty(keyboard.keys);
}

int kbd_skip_key(std::uint8_t code) {
    int taken = 0;
    for (;;) {
        if (key_buffer_empty(keyboard.keys)) {
            look(false);
            if (key_buffer_empty(keyboard.keys)) return taken;
        }
        const std::size_t length = key_buffer_peek(keyboard.keys, 0) == 0 ? 2 : 1;
        if (key_buffer_peek(keyboard.keys, length - 1) != code) return taken;
        for (std::size_t i = 0; i < length; ++i)
            key_buffer_take(keyboard.keys);
        ++taken;
    }
}

// kbd_read with an empty buffer, and kbd_wait, wait for any source in short
// steps (the frame is still shown when it changes); when no key can ever
// come (no terminal and no window), kbd_read gives Esc (27) and kbd_wait
// returns.
int kbd_read() {
    kbd_wait();
    // No key can ever come: an Esc ends what waits for one.
    if (key_buffer_empty(keyboard.keys)) return 27;
    return key_buffer_take(keyboard.keys);
}

void kbd_wait() {
    if (!key_buffer_empty(keyboard.keys)) return;
    look(true);
    while (key_buffer_empty(keyboard.keys) && sources_can_deliver())
        wait_and_look(wait_step(), true);
}

}  // namespace vt
