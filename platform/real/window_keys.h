// The window's keys, mouse drags and wheel turns as PC key bytes.
//
// A key press with a character arrives twice from the window system: as a
// key-down event (key code and modifiers) and as text (UTF-8, following the
// keyboard layout). Characters are taken from the text, so that layouts work;
// the key-down gives the keys without a character (arrows, Home/End, Ins/Del,
// PgUp/PgDn, F1 to F12, Shift-Tab, the keypad's navigation keys when Num Lock
// is off) and the combinations with Ctrl and Alt, as well as Enter,
// Backspace, Tab and Esc. When the key-down gave the key, the text that
// follows it is dropped, so that no key arrives twice.
//
// A drag with the left button held turns the model with the hand: one arrow
// key for every drag_step window pixels of motion (Right for motion to the
// right, Up for motion upwards). A drag with the right button moves the
// camera the same way: '6' for motion to the right, '8' for motion upwards,
// '4' and '2' the other ways. The wheel gives PgUp when turned away from
// the user (zoom in) and PgDn when turned towards the user.
//
// Pure: the records below hold all there is; SDL's key codes and modifier
// bits are used, but no SDL function is called. Callers: the window
// (platform/real/window.cpp) and its tests.
#pragma once

#include <SDL_keycode.h>

#include <cstddef>
#include <cstdint>

namespace vt {

// At most two PC keys come from one event's text in practice; more are cut.
constexpr std::size_t window_text_keys_max = 8;

// One PC key: a character, or 0 and an extended code.
struct WindowKey {
    std::size_t count = 0;  // 0 (no key), 1 or 2
    unsigned char bytes[2] = {0, 0};
};

// What the translation of key-down and text events keeps between them.
struct KeyTranslator {
    bool text_taken = false;  // the last key-down gave its key: drop its text
};

// The PC key of a key-down event (repeats included, as the PC's typematic
// repeat). F11 and F12 are given as their extended codes too; the window
// acts on them.
WindowKey window_key_down(KeyTranslator& translator, SDL_Keycode key, std::uint16_t modifiers);

// The PC keys of a text event, characters in code page 437 (characters the
// code page lacks give no key). Returns how many keys were written to keys.
std::size_t window_text(KeyTranslator& translator, const char* utf8,
                        WindowKey (&keys)[window_text_keys_max]);

// Window pixels of drag motion for one arrow key.
constexpr int drag_step = 8;

struct DragState {
    int rest_x = 0;  // motion not yet given as keys
    int rest_y = 0;
};

// Arrow keys for a motion, each a count of steps: positive to the right and
// downwards (window coordinates). The rest below a step is kept.
struct DragSteps {
    int x = 0;
    int y = 0;
};

DragSteps drag_move(DragState& drag, int dx, int dy);

// The keys of a drag with the right button: the camera's moves.
constexpr unsigned char move_key_up = '8';
constexpr unsigned char move_key_down = '2';
constexpr unsigned char move_key_left = '4';
constexpr unsigned char move_key_right = '6';

struct WheelState {
    float rest = 0;  // turns below one notch (smooth-scrolling devices)
};

// Whole notches of a wheel turn: positive away from the user.
int wheel_move(WheelState& wheel, float away);

}  // namespace vt
