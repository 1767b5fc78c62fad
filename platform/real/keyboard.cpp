// The PC keyboard of the real backend: one buffer for every key source.
#include "platform/real/keyboard.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/key_decoder.h"
#include "platform/platform.h"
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
};

Keyboard keyboard;

// Milliseconds of the coarse monotonic clock: read without a system call,
// a few nanoseconds, advancing once per kernel tick.
std::int64_t coarse_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

// Sleeps up to the time, or until the terminal or the window has something.
void wait_for_sources(int milliseconds) {
    int descriptor = terminal_wait_descriptor();
    if (descriptor >= 0) {
        // The window's events are taken by the look that follows.
        pollfd entry{descriptor, POLLIN, 0};
        poll(&entry, 1, milliseconds);
    } else if (window_is_open()) {
        window_wait(milliseconds);
    } else {
        poll(nullptr, 0, milliseconds);
    }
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
    const bool idle = keyboard.serial_seen && serial == keyboard.last_serial;
    keyboard.last_serial = serial;
    keyboard.serial_seen = true;
    if (!idle && coarse_now() - keyboard.last_look < 1) return false;
    look(false);
    if (idle && key_buffer_empty(keyboard.keys)) {
        wait_for_sources(keyboard_idle_wait);
        look(false);
    }
    return !key_buffer_empty(keyboard.keys);
}

int kbd_read() {
    for (;;) {
        if (!key_buffer_empty(keyboard.keys)) return key_buffer_take(keyboard.keys);
        look(true);
        if (!key_buffer_empty(keyboard.keys)) continue;
        // No key can ever come: an Esc ends what waits for one.
        if (!sources_can_deliver()) return 27;
        wait_for_sources(wait_step());
    }
}

void kbd_wait() {
    for (;;) {
        if (!key_buffer_empty(keyboard.keys)) return;
        look(true);
        if (!key_buffer_empty(keyboard.keys) || !sources_can_deliver()) return;
        wait_for_sources(wait_step());
    }
}

}  // namespace vt
