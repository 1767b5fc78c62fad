// The PC keyboard of the real backend: one 15-key buffer for every key source.
//
// The terminal (platform/real/terminal.h) and the window with its mouse
// (platform/real/window.h) put their keys into the buffer through
// keyboard_put_key; the program takes them through kbd_hit, kbd_read and
// kbd_wait (platform.h). F12 with any modifier writes a screenshot of the
// frame instead of entering the buffer, and F11 (the window's full screen)
// never enters it either: neither key reaches the program, from any source.
//
// A key already in the buffer is reported at once. In the text mode every
// key test (kbd_hit) looks at the sources, so that each console message sees
// the keys typed before it, and decides an Esc that may begin a sequence at
// once (waiting for the rest as the terminal does). In a graphics mode the
// key test is the main loop's and never blocks: the sources are looked at,
// and the frame shown when due (platform/real/video.h), at most once per tick
// of a coarse monotonic clock (1 to 4 milliseconds, as the kernel keeps it);
// in between, a key test costs a clock reading. A key test that finds no key
// while the frame is not busy and has not changed since the last test (the
// main loop only polls) waits up to keyboard_idle_wait milliseconds for a
// key, so that a finished picture costs almost no processor time, while a
// picture being drawn is never slowed.
//
// In a graphics mode with no key source left (no window, and standard input
// is no terminal or has gone), a key test finds an Esc: nothing could ever
// steer the program, so it ends.
//
// kbd_read with an empty buffer, and kbd_wait, wait for any source in short
// steps (the frame is still shown when it changes); when no key can ever
// come (no terminal and no window), kbd_read gives Esc (27) and kbd_wait
// returns.
//
// Callers: the key sources (keyboard_put_key, keyboard_full) and the program
// (platform.h). Owns the key buffer and the times of the key tests.
#pragma once

#include <cstddef>

namespace vt {

// Adds a key (1 byte, or 0 and an extended code); F11 and F12 are taken
// here. False when the buffer is full and the key was dropped.
bool keyboard_put_key(const unsigned char* bytes, std::size_t count);

// Whether the buffer holds its 15 keys.
bool keyboard_full();

// An empty buffer and forgotten key-test times (for tests).
void keyboard_reset();

// How often a key test has waited because the program only polled, since
// the reset (for tests).
long keyboard_idle_waits();

// How long an idle key test may wait, in milliseconds.
constexpr int keyboard_idle_wait = 5;

}  // namespace vt
