// Terminal input bytes to PC key bytes; the PC's keyboard buffer.
#include "platform/key_decoder.h"

#include <algorithm>
#include <iterator>

namespace vt {

namespace {

constexpr unsigned char esc = 27;

// The extended codes of a named key: alone, with Shift, Ctrl, Alt (0: none).
struct KeyCodes {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr KeyCodes key_codes[named_key_count] = {
    {72, 72, 141, 152},    // up
    {80, 80, 145, 160},    // down
    {77, 77, 116, 157},    // right
    {75, 75, 115, 155},    // left
    {71, 71, 119, 151},    // home
    {79, 79, 117, 159},    // end
    {76, 76, 143, 0},      // begin (keypad 5)
    {82, 82, 146, 162},    // insert
    {83, 83, 147, 163},    // delete
    {73, 73, 132, 153},    // page up
    {81, 81, 118, 161},    // page down
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {15, 15, 0, 0},        // Shift-Tab
    {0, 0, 0, 28},         // Enter
    {0, 0, 0, 14},         // Backspace
    {0, 15, 148, 165},     // Tab
    {0, 0, 3, 0},          // 2 (Ctrl-2: NUL)
};

// Alt with a letter: the PC's codes follow the rows of the keyboard.
constexpr std::uint8_t alt_letters[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a to m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n to z
};

// Alt with a punctuation key of the main block.
struct AltPunctuation {
    char character;
    std::uint8_t code;
};

constexpr AltPunctuation alt_punctuation[] = {
    {'-', 130}, {'=', 131}, {'[', 26}, {']', 27}, {';', 39}, {'\'', 40},
    {'`', 41},  {'\\', 43}, {',', 51}, {'.', 52}, {'/', 53},
};

// "CSI <n> ~" keys (VT220, xterm, rxvt, Linux console). 25 to 34 are F13 to
// F20, which rxvt and the Linux console send for Shift-F3 to Shift-F10.
struct TildeKey {
    std::uint8_t number;
    NamedKey key;
    unsigned modifiers;
};

constexpr TildeKey tilde_keys[] = {
    {1, key_home, 0},
    {2, key_insert, 0},
    {3, key_delete, 0},
    {4, key_end, 0},
    {5, key_page_up, 0},
    {6, key_page_down, 0},
    {7, key_home, 0},
    {8, key_end, 0},
    {11, key_f1, 0},
    {12, key_f2, 0},
    {13, key_f3, 0},
    {14, key_f4, 0},
    {15, key_f5, 0},
    {17, key_f6, 0},
    {18, key_f7, 0},
    {19, key_f8, 0},
    {20, key_f9, 0},
    {21, key_f10, 0},
    {23, key_f11, 0},
    {24, key_f12, 0},
    {25, key_f3, key_mod_shift},
    {26, key_f4, key_mod_shift},
    {28, key_f5, key_mod_shift},
    {29, key_f6, key_mod_shift},
    {31, key_f7, key_mod_shift},
    {32, key_f8, key_mod_shift},
    {33, key_f9, key_mod_shift},
    {34, key_f10, key_mod_shift},
};

// Keys named by the final letter of a CSI or SS3 sequence.
struct LetterKey {
    char final;
    NamedKey key;
    unsigned modifiers;
};

constexpr LetterKey csi_letters[] = {
    {'A', key_up, 0},
    {'B', key_down, 0},
    {'C', key_right, 0},
    {'D', key_left, 0},
    {'H', key_home, 0},
    {'F', key_end, 0},
    {'E', key_begin, 0},
    {'G', key_begin, 0},
    {'Z', key_back_tab, 0},
    {'P', key_f1, 0},
    {'Q', key_f2, 0},
    {'R', key_f3, 0},
    {'S', key_f4, 0},
    {'a', key_up, key_mod_shift},
    {'b', key_down, key_mod_shift},
    {'c', key_right, key_mod_shift},
    {'d', key_left, key_mod_shift},
};

constexpr LetterKey ss3_letters[] = {
    {'A', key_up, 0},
    {'B', key_down, 0},
    {'C', key_right, 0},
    {'D', key_left, 0},
    {'H', key_home, 0},
    {'F', key_end, 0},
    {'E', key_begin, 0},
    {'P', key_f1, 0},
    {'Q', key_f2, 0},
    {'R', key_f3, 0},
    {'S', key_f4, 0},
    {'a', key_up, key_mod_ctrl},
    {'b', key_down, key_mod_ctrl},
    {'c', key_right, key_mod_ctrl},
    {'d', key_left, key_mod_ctrl},
};

// The keypad in application mode (SS3 and a letter) gives its characters.
struct KeypadKey {
    char final;
    char character;
};

constexpr KeypadKey ss3_keypad[] = {
    {'M', 13},  {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// Unicode code points of the bytes 128 to 255 of code page 437.
constexpr std::uint16_t cp437_upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// How a sequence after Esc turned out.
enum SequenceState { sequence_incomplete, sequence_complete };

void set_character(KeyDecoded& out, unsigned char character) {
    out.count = 1;
    out.bytes[0] = character;
}

void set_extended(KeyDecoded& out, std::uint8_t code) {
    if (code == 0) return;
    out.count = 2;
    out.bytes[0] = 0;
    out.bytes[1] = code;
}

// A plain byte (below 128) as the PC delivers it.
void set_plain(KeyDecoded& out, unsigned char c) {
    switch (c) {
        case 0:  // Ctrl-@ (Ctrl-2): the PC's NUL key
            set_extended(out, key_extended_code(key_two, key_mod_ctrl));
            break;
        case 10:  // a line feed from the terminal is Enter
            set_character(out, 13);
            break;
        case 127:  // the Backspace key of most terminals
            set_character(out, 8);
            break;
        default:
            set_character(out, c);
            break;
    }
}

// The xterm modifier parameter (2 = Shift, 3 = Alt, 5 = Ctrl, ... 9 and up
// add Meta, taken as Alt) as modifier bits.
unsigned modifiers_of(unsigned parameter) {
    if (parameter < 2) return 0;
    unsigned bits = parameter - 1;
    unsigned modifiers = 0;
    if (bits & 1) modifiers |= key_mod_shift;
    if (bits & (2 | 8)) modifiers |= key_mod_alt;
    if (bits & 4) modifiers |= key_mod_ctrl;
    return modifiers;
}

template <typename Entry, std::size_t count>
const Entry* find_letter(const Entry (&table)[count], unsigned char final) {
    for (const Entry& entry : table) {
        if (static_cast<unsigned char>(entry.final) == final) return &entry;
    }
    return nullptr;
}

// Reads "ESC [ ..." or "ESC O ..." whose introducer ('[' or 'O') is at
// input[start]; alt adds Alt (the sequence came after a second Esc).
SequenceState decode_sequence(const unsigned char* input, std::size_t length, std::size_t start,
                              unsigned alt, KeyDecoded& out) {
    const bool csi = input[start] == '[';
    std::size_t at = start + 1;
    // Linux console F1 to F5: ESC [ [ A to ESC [ [ E.
    if (csi && at < length && input[at] == '[') {
        if (at + 1 >= length) return sequence_incomplete;
        unsigned char final = input[at + 1];
        out.used = at + 2;
        if (final >= 'A' && final <= 'E') {
            set_extended(out,
                         key_extended_code(static_cast<NamedKey>(key_f1 + (final - 'A')), alt));
        }
        return sequence_complete;
    }
    unsigned parameters[4] = {0, 0, 0, 0};
    std::size_t parameter_count = 0;
    bool private_form = false;
    for (;; ++at) {
        if (at >= length) return sequence_incomplete;
        unsigned char c = input[at];
        if (c >= '0' && c <= '9') {
            if (parameter_count == 0) parameter_count = 1;
            unsigned& value = parameters[parameter_count - 1];
            if (value < 10000) value = value * 10 + (c - '0');
            continue;
        }
        if (c == ';') {
            if (parameter_count == 0) parameter_count = 1;
            // Parameters beyond the fourth run on into it.
            parameter_count = std::min(parameter_count + 1, std::size(parameters));
            continue;
        }
        if (c >= 0x3C && c <= 0x3F) {  // < = > ?: private sequences (reports, mouse)
            private_form = true;
            continue;
        }
        if (c == '$') break;  // rxvt's Shift form of the tilde keys
        if (c >= 0x20 && c <= 0x2F) {
            private_form = true;
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            // A control byte inside: the sequence is broken; drop it up to there.
            out.used = at;
            return sequence_complete;
        }
        break;
    }
    unsigned char final = input[at];
    out.used = at + 1;
    if (private_form) return sequence_complete;

    if (csi && (final == '~' || final == '$' || final == '^' || final == '@')) {
        unsigned modifiers = alt | (parameter_count >= 2 ? modifiers_of(parameters[1]) : 0);
        if (final == '$') modifiers |= key_mod_shift;
        if (final == '^') modifiers |= key_mod_ctrl;
        if (final == '@') modifiers |= key_mod_ctrl | key_mod_shift;
        for (const TildeKey& entry : tilde_keys) {
            if (entry.number == parameters[0]) {
                set_extended(out, key_extended_code(entry.key, modifiers | entry.modifiers));
                break;
            }
        }
        return sequence_complete;
    }
    // Letter keys carry the modifier as their second parameter ("CSI 1;5A"),
    // or, in older forms, as their only one ("SS3 5P").
    unsigned modifiers = alt;
    if (parameter_count >= 2) modifiers |= modifiers_of(parameters[1]);
    if (parameter_count == 1) modifiers |= modifiers_of(parameters[0]);
    const LetterKey* letter =
        csi ? find_letter(csi_letters, final) : find_letter(ss3_letters, final);
    if (letter != nullptr) {
        set_extended(out, key_extended_code(letter->key, modifiers | letter->modifiers));
        return sequence_complete;
    }
    if (!csi) {
        const KeypadKey* keypad = find_letter(ss3_keypad, final);
        if (keypad != nullptr) set_character(out, static_cast<unsigned char>(keypad->character));
    }
    return sequence_complete;
}

// A UTF-8 character: its code page 437 byte, or no key when the code page
// has none. Bytes that are not UTF-8 are dropped one by one.
bool decode_utf8(const unsigned char* input, std::size_t length, bool final, KeyDecoded& out) {
    const unsigned char lead = input[0];
    const std::size_t size = utf8_length(lead);  // never 1: lead is at least 0x80
    // The lead byte's bits of the code point: 5, 4 or 3 of them.
    std::uint32_t code = lead & (0x7Fu >> size);
    out.used = 1;
    if (size == 0) return true;
    for (std::size_t i = 1; i < size; ++i) {
        if (i >= length) {
            return final;  // cut short: dropped when nothing more comes
        }
        if ((input[i] & 0xC0) != 0x80) return true;
        code = (code << 6) | (input[i] & 0x3F);
    }
    out.used = size;
    const std::uint16_t* const end = std::end(cp437_upper);
    const std::uint16_t* const found = std::find(std::begin(cp437_upper), end, code);
    if (found != end) set_character(out, static_cast<unsigned char>(128 + (found - cp437_upper)));
    return true;
}

// Esc alone, Alt with a character, or an escape sequence.
bool decode_escape(const unsigned char* input, std::size_t length, bool final, KeyDecoded& out) {
    if (length == 1) {
        if (!final) return false;
        out.used = 1;
        set_character(out, esc);
        return true;
    }
    unsigned char next = input[1];
    if (next == '[' || next == 'O') {
        if (decode_sequence(input, length, 1, 0, out) == sequence_complete) return true;
        if (!final) return false;
        out = KeyDecoded{};
        if (length == 2) {
            // Nothing came after the introducer: it was Alt with '[' or 'O'.
            out.used = 2;
            set_extended(out, key_alt_code(next));
        } else {
            out.used = length;  // a sequence cut short: dropped
        }
        return true;
    }
    if (next == esc) {
        // Esc before a whole sequence is Alt with that key (rxvt); otherwise
        // the first Esc stands alone.
        if (length == 2 && !final) return false;
        if (length > 2 && (input[2] == '[' || input[2] == 'O')) {
            if (decode_sequence(input, length, 2, key_mod_alt, out) == sequence_complete) {
                return true;
            }
            if (!final) return false;
        }
        out = KeyDecoded{};
        out.used = 1;
        set_character(out, esc);
        return true;
    }
    if (next >= 0x80) {
        // Alt with a character beyond ASCII: the PC has no code, Alt is dropped.
        if (!decode_utf8(input + 1, length - 1, final, out)) return false;
        out.used += 1;
        return true;
    }
    out.used = 2;
    std::uint8_t code = 0;
    switch (next) {
        case 8:
        case 127:
            code = key_extended_code(key_backspace, key_mod_alt);
            break;
        case 9:
            code = key_extended_code(key_tab, key_mod_alt);
            break;
        case 10:
        case 13:
            code = key_extended_code(key_enter, key_mod_alt);
            break;
        default:
            if (next >= 1 && next <= 26) {
                code = key_alt_code('a' + next - 1);  // Ctrl-Alt with a letter
            } else {
                code = key_alt_code(next);
            }
            break;
    }
    if (code != 0) {
        set_extended(out, code);
    } else {
        set_plain(out, next);  // no PC code for this Alt key: the character alone
    }
    return true;
}

}  // namespace

std::uint8_t key_extended_code(NamedKey key, unsigned modifiers) {
    if (key >= named_key_count) return 0;
    const KeyCodes& codes = key_codes[key];
    if ((modifiers & key_mod_alt) && codes.alt != 0) return codes.alt;
    if ((modifiers & key_mod_ctrl) && codes.ctrl != 0) return codes.ctrl;
    if (modifiers & key_mod_shift) return codes.shift;
    return codes.plain;
}

bool key_is_named(std::uint8_t code, NamedKey key) {
    if (key >= named_key_count || code == 0) return false;
    const KeyCodes& codes = key_codes[key];
    return code == codes.plain || code == codes.shift || code == codes.ctrl || code == codes.alt;
}

std::uint8_t key_alt_code(int character) {
    if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
    if (character >= 'a' && character <= 'z') return alt_letters[character - 'a'];
    if (character >= '1' && character <= '9')
        return static_cast<std::uint8_t>(120 + character - '1');
    if (character == '0') return 129;
    for (const AltPunctuation& entry : alt_punctuation) {
        if (entry.character == character) return entry.code;
    }
    return 0;
}

bool key_decode(const unsigned char* input, std::size_t length, bool final, KeyDecoded& out) {
    out = KeyDecoded{};
    if (length == 0) return final;
    if (length >= key_sequence_max) final = true;
    unsigned char first = input[0];
    if (first == esc) return decode_escape(input, length, final, out);
    if (first >= 0x80) return decode_utf8(input, length, final, out);
    out.used = 1;
    set_plain(out, first);
    return true;
}

bool key_buffer_put(KeyBuffer& buffer, const unsigned char* bytes, std::size_t count) {
    if (count == 0 || count > 2 || key_buffer_full(buffer)) return false;
    if (count == 1 && bytes[0] == 0) return false;  // a 0 always opens an extended key
    constexpr std::size_t size = sizeof buffer.bytes;
    for (std::size_t i = 0; i < count; ++i) {
        buffer.bytes[(buffer.head + buffer.length) % size] = bytes[i];
        ++buffer.length;
    }
    ++buffer.keys;
    return true;
}

int key_buffer_take(KeyBuffer& buffer) {
    if (buffer.length == 0) return -1;
    constexpr std::size_t size = sizeof buffer.bytes;
    unsigned char c = buffer.bytes[buffer.head];
    buffer.head = (buffer.head + 1) % size;
    --buffer.length;
    // A key's place is free once its first byte is taken; the code byte of an
    // extended key stays behind it.
    if (buffer.in_key) {
        buffer.in_key = false;
    } else {
        --buffer.keys;
        buffer.in_key = c == 0 && buffer.length > 0;
    }
    return c;
}

int key_buffer_peek(const KeyBuffer& buffer, std::size_t offset) {
    if (offset >= buffer.length) return -1;
    return buffer.bytes[(buffer.head + offset) % sizeof buffer.bytes];
}

}  // namespace vt
