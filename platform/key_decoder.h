// Terminal input bytes to PC key bytes, and the PC's 15-key keyboard buffer.
//
// key_decode looks at the bytes a terminal has delivered and takes one key
// from their start: a character is one PC byte, a key without a character is
// 0 followed by its extended code. It understands the xterm, VT220, rxvt and
// Linux console sequences (CSI and SS3 forms, with the modifier parameters
// ;2 to ;16), Esc followed at once by a character as Alt with that character,
// and UTF-8 characters that code page 437 holds. When the bytes may be the
// start of a longer sequence it answers "need more", so that the caller can
// wait a few milliseconds for the rest before deciding with final set.
//
// KeyBuffer holds keys the way the PC BIOS does: 15 keys, an extended key
// taking one place but two bytes; its place is free once its first byte has
// been taken.
//
// Pure: no state, no system calls. Callers: the keyboards of both backends
// (the buffer), the terminal (key_decode) and the window (key_decode for its
// text, key_extended_code and key_alt_code for its keys, utf8_length for its
// titles).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// Keys without a character, and the keys with one that modifiers give an
// extended code (Enter, Backspace and Tab are 13, 8 and 9 alone; only Ctrl
// makes the 2 key one, the PC's NUL key).
enum NamedKey : std::uint8_t {
    key_up,
    key_down,
    key_right,
    key_left,
    key_home,
    key_end,
    key_begin,  // keypad 5 with Num Lock off
    key_insert,
    key_delete,
    key_page_up,
    key_page_down,
    key_f1,
    key_f2,
    key_f3,
    key_f4,
    key_f5,
    key_f6,
    key_f7,
    key_f8,
    key_f9,
    key_f10,
    key_f11,
    key_f12,
    key_back_tab,  // Shift-Tab
    key_enter,
    key_backspace,
    key_tab,
    key_two,  // of the main block
    named_key_count
};

// Modifier bits, as a key source reports them.
constexpr unsigned key_mod_shift = 1;
constexpr unsigned key_mod_alt = 2;
constexpr unsigned key_mod_ctrl = 4;

// The PC's extended code of a named key with modifiers. Alt wins over Ctrl,
// Ctrl over Shift; a modifier that the PC has no code for is ignored. 0 when
// the key has no extended code at all with these modifiers (Enter alone).
// The one table of these codes: the terminal's sequences and the window's
// keys, drags and wheel all come here.
std::uint8_t key_extended_code(NamedKey key, unsigned modifiers);

// Whether an extended code is one of the key's, with any modifiers.
bool key_is_named(std::uint8_t code, NamedKey key);

// The extended code of Alt with a character ('a' and 'A' alike), 0 when the
// PC has none.
std::uint8_t key_alt_code(int character);

// F11 and F12, alone or with Shift, Ctrl or Alt: keys of the window (full
// screen, screenshot) that never reach the program.
inline bool key_is_f11(std::uint8_t code) {
    return key_is_named(code, key_f11);
}
inline bool key_is_f12(std::uint8_t code) {
    return key_is_named(code, key_f12);
}

// The length of the UTF-8 character that a byte begins: 1 for ASCII, 2 to 4
// for a lead byte, 0 for a byte that begins none (a continuation byte, an
// overlong lead 0xC0 or 0xC1, or a lead beyond U+10FFFF). Both the key
// decoder and the window's titles read UTF-8 by it.
constexpr std::size_t utf8_length(unsigned char lead) {
    return lead < 0x80                    ? 1
           : lead >= 0xC2 && lead <= 0xDF ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
}

// The longest sequence key_decode waits for; longer ones are dropped.
constexpr std::size_t key_sequence_max = 16;

// One key taken from the start of the input.
struct KeyDecoded {
    std::size_t used = 0;             // input bytes consumed
    std::size_t count = 0;            // PC bytes of the key: 0 (no key), 1 or 2
    unsigned char bytes[2] = {0, 0};  // a character, or 0 and the extended code
};

// Takes one key from input[0, length). False when the bytes may be the start
// of a longer sequence and more could still come (never when final is set or
// length reaches key_sequence_max); true otherwise, with at least one byte used.
bool key_decode(const unsigned char* input, std::size_t length, bool final, KeyDecoded& out);

// The PC's keyboard buffer.
constexpr std::size_t key_buffer_keys = 15;

struct KeyBuffer {
    // Room for 15 extended keys and the code byte of one already begun.
    unsigned char bytes[2 * key_buffer_keys + 2] = {};
    std::size_t head = 0;    // next byte to take (a ring)
    std::size_t length = 0;  // bytes held
    std::size_t keys = 0;    // keys whose first byte has not been taken
    bool in_key = false;     // the next byte is the code of an extended key begun
};

// Adds a key (1 or 2 bytes); false, with nothing added, when the buffer is full.
bool key_buffer_put(KeyBuffer& buffer, const unsigned char* bytes, std::size_t count);

inline bool key_buffer_full(const KeyBuffer& buffer) {
    return buffer.keys >= key_buffer_keys;
}
inline bool key_buffer_empty(const KeyBuffer& buffer) {
    return buffer.length == 0;
}

// Takes the next byte; -1 when empty.
int key_buffer_take(KeyBuffer& buffer);

// The byte at the offset from the next one to take, without taking it; -1
// beyond the bytes held.
int key_buffer_peek(const KeyBuffer& buffer, std::size_t offset);

}  // namespace vt
