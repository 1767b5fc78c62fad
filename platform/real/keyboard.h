// The PC keyboard of the real backend: one 15-key buffer for every key source.
//
// The terminal (platform/real/terminal.h) and the window with its mouse
// (platform/real/window.h) put their keys into the buffer through
// keyboard_put_key; the program takes them through kbd_hit, kbd_read and
// kbd_wait (platform.h). F12 with any modifier writes a screenshot of the
// frame instead of entering the buffer, and F11 (the window's full screen)
// never enters it either: neither key reaches the program, from any source.
//
// The key tests look at the sources and show the frame when it is due, and
// a finished picture's key tests wait a little, so that it costs almost no
// processor time (the account is at kbd_hit, platform/real/keyboard.cpp).
// When no key source is left, the keyboard gives Esc, so the program ends.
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
