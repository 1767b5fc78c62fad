// The window's keys, mouse drags and wheel turns as PC key bytes.
#include "platform/real/window_keys.h"

#include <cmath>
#include <cstring>

#include "platform/key_decoder.h"

namespace vt {

namespace {

// Keys without a character, by their key code.
struct NamedKeyCode {
    SDL_Keycode code;
    NamedKey key;
};

constexpr NamedKeyCode named_keys[] = {
    {SDLK_UP, key_up},          {SDLK_DOWN, key_down},
    {SDLK_LEFT, key_left},      {SDLK_RIGHT, key_right},
    {SDLK_HOME, key_home},      {SDLK_END, key_end},
    {SDLK_INSERT, key_insert},  {SDLK_DELETE, key_delete},
    {SDLK_PAGEUP, key_page_up}, {SDLK_PAGEDOWN, key_page_down},
    {SDLK_F1, key_f1},          {SDLK_F2, key_f2},
    {SDLK_F3, key_f3},          {SDLK_F4, key_f4},
    {SDLK_F5, key_f5},          {SDLK_F6, key_f6},
    {SDLK_F7, key_f7},          {SDLK_F8, key_f8},
    {SDLK_F9, key_f9},          {SDLK_F10, key_f10},
    {SDLK_F11, key_f11},        {SDLK_F12, key_f12},
};

// The keypad's keys with Num Lock off; with it on they are characters,
// which come as text.
constexpr NamedKeyCode keypad_keys[] = {
    {SDLK_KP_8, key_up},          {SDLK_KP_2, key_down},      {SDLK_KP_4, key_left},
    {SDLK_KP_6, key_right},       {SDLK_KP_7, key_home},      {SDLK_KP_1, key_end},
    {SDLK_KP_9, key_page_up},     {SDLK_KP_3, key_page_down}, {SDLK_KP_0, key_insert},
    {SDLK_KP_PERIOD, key_delete}, {SDLK_KP_5, key_begin},
};

// Ctrl with a key of the main block that is no letter and gives a
// character, as the PC gives it (Ctrl-2 gives an extended code: key_two).
struct CtrlKey {
    SDL_Keycode code;
    std::uint8_t character;
};

constexpr CtrlKey ctrl_keys[] = {
    {'[', 27}, {'\\', 28}, {']', 29}, {'6', 30}, {'-', 31}, {' ', 32},
};

WindowKey character(unsigned char c) {
    WindowKey key;
    key.count = 1;
    key.bytes[0] = c;
    return key;
}

WindowKey extended(std::uint8_t code) {
    WindowKey key;
    if (code == 0) return key;
    key.count = 2;
    key.bytes[1] = code;
    return key;
}

unsigned pc_modifiers(std::uint16_t modifiers) {
    unsigned bits = 0;
    if (modifiers & KMOD_SHIFT) bits |= key_mod_shift;
    if (modifiers & KMOD_CTRL) bits |= key_mod_ctrl;
    // AltGr (the mode key) chooses characters; it is no Alt.
    if ((modifiers & KMOD_ALT) && !(modifiers & KMOD_MODE)) bits |= key_mod_alt;
    return bits;
}

template <std::size_t count>
const NamedKeyCode* find_key(const NamedKeyCode (&table)[count], SDL_Keycode code) {
    for (const NamedKeyCode& entry : table) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// The key of a key-down event; no key when its character comes as text.
WindowKey translate(SDL_Keycode code, std::uint16_t modifiers) {
    const unsigned mods = pc_modifiers(modifiers);
    const bool alt = mods & key_mod_alt;
    const bool ctrl = mods & key_mod_ctrl;

    if (const NamedKeyCode* named = find_key(named_keys, code)) {
        return extended(key_extended_code(named->key, mods));
    }
    if (!(modifiers & KMOD_NUM)) {
        if (const NamedKeyCode* keypad = find_key(keypad_keys, code)) {
            return extended(key_extended_code(keypad->key, mods));
        }
    }
    // Enter, Backspace and Tab are characters unless a modifier gives them
    // an extended code.
    switch (code) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (alt) return extended(key_extended_code(key_enter, mods));
            return character(ctrl ? 10 : 13);
        case SDLK_BACKSPACE:
            if (alt) return extended(key_extended_code(key_backspace, mods));
            return character(ctrl ? 127 : 8);
        case SDLK_TAB:
            if (mods != 0) return extended(key_extended_code(key_tab, mods));
            return character(9);
        case SDLK_ESCAPE:
            return character(27);
        default:
            break;
    }
    // The main block: letters, digits and punctuation.
    if (code < 0 || code > 127) return WindowKey{};
    if (alt) return extended(key_alt_code(code));
    if (ctrl) {
        if (code >= 'a' && code <= 'z')
            return character(static_cast<unsigned char>(code - 'a' + 1));
        if (code == '2') return extended(key_extended_code(key_two, mods));
        for (const CtrlKey& entry : ctrl_keys) {
            if (entry.code == code) return character(entry.character);
        }
    }
    return WindowKey{};
}

}  // namespace

WindowKey window_key_down(KeyTranslator& translator, SDL_Keycode key, std::uint16_t modifiers) {
    WindowKey pc_key = translate(key, modifiers);
    // Keys of the named table never come with text; any other key that gave
    // its key here may (Alt with a letter, the keypad).
    translator.text_taken = pc_key.count > 0 && find_key(named_keys, key) == nullptr;
    return pc_key;
}

std::size_t window_text(KeyTranslator& translator, const char* utf8,
                        WindowKey (&keys)[window_text_keys_max]) {
    if (translator.text_taken) {
        translator.text_taken = false;
        return 0;
    }
    const unsigned char* input = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t length = std::strlen(utf8);
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < length && count < window_text_keys_max) {
        KeyDecoded decoded;
        key_decode(input + at, length - at, true, decoded);
        at += decoded.used > 0 ? decoded.used : 1;
        if (decoded.count == 0) continue;
        WindowKey& key = keys[count++];
        key.count = decoded.count;
        key.bytes[0] = decoded.bytes[0];
        key.bytes[1] = decoded.bytes[1];
    }
    return count;
}

DragSteps drag_move(DragState& drag, int dx, int dy) {
    drag.rest_x += dx;
    drag.rest_y += dy;
    DragSteps steps;
    steps.x = drag.rest_x / drag_step;
    steps.y = drag.rest_y / drag_step;
    drag.rest_x -= steps.x * drag_step;
    drag.rest_y -= steps.y * drag_step;
    return steps;
}

int wheel_move(WheelState& wheel, float away) {
    wheel.rest += away;
    float whole = std::trunc(wheel.rest);
    wheel.rest -= whole;
    return static_cast<int>(whole);
}

}  // namespace vt
