// What a terminal can show, and its answers told apart from keys.
#include "platform/term_query.h"

#include <cstring>

namespace vt {

namespace {

constexpr unsigned char esc = 0x1b;

// The most numbers of one reply that are looked at.
constexpr int max_numbers = 16;

// The numbers of a CSI reply's parameters (from after the '[' or '?' to the
// final byte); returns how many.
int read_numbers(const unsigned char* at, const unsigned char* end, int* numbers) {
    int count = 0;
    int value = 0;
    bool any = false;
    for (; at < end; ++at) {
        if (*at >= '0' && *at <= '9') {
            if (value < 100000000) value = value * 10 + (*at - '0');
            any = true;
        } else if (*at == ';') {
            if (count < max_numbers) numbers[count++] = value;
            value = 0;
            any = false;
        }
    }
    if ((any || count > 0) && count < max_numbers) numbers[count++] = value;
    return count;
}

// A whole CSI sequence in held: a reply (its facts taken) or not (a key).
bool take_csi_reply(TermQueryScan& scan) {
    const unsigned char* begin = scan.held + 2;
    const unsigned char* end = scan.held + scan.held_length - 1;
    const unsigned char final = scan.held[scan.held_length - 1];
    TermAnswers& answers = scan.answers;
    int numbers[max_numbers];
    if (begin < end && *begin == '?') {
        const int count = read_numbers(begin + 1, end, numbers);
        if (final == 'c') {
            // The terminal's class, then its attributes.
            for (int i = 1; i < count; ++i)
                if (numbers[i] == 4) answers.sixel = true;
            answers.fenced = true;
            return true;
        }
        if (final == 'S') {
            if (count >= 3 && numbers[1] == 0) {
                if (numbers[0] == 1) answers.color_registers = numbers[2];
                if (numbers[0] == 2 && count >= 4) {
                    answers.sixel_width = numbers[2];
                    answers.sixel_height = numbers[3];
                }
            }
            return true;
        }
        return false;
    }
    if (final == 't') {
        const int count = read_numbers(begin, end, numbers);
        if (count == 3 && numbers[0] == 4) {
            answers.area_height = numbers[1];
            answers.area_width = numbers[2];
            return true;
        }
        if (count == 3 && numbers[0] == 6) {
            answers.cell_height = numbers[1];
            answers.cell_width = numbers[2];
            return true;
        }
    }
    return false;
}

// A whole APC sequence in held (ESC _ ... ESC \): the Kitty reply, if it is one.
void take_apc_reply(TermQueryScan& scan) {
    // ESC _ G i=31 ; OK ESC '\'
    const char* text = reinterpret_cast<const char*>(scan.held + 2);
    const std::size_t length = scan.held_length - 4;
    if (length < 1 || text[0] != 'G') return;
    const void* semicolon = std::memchr(text, ';', length);
    if (semicolon == nullptr) return;
    const char* message = static_cast<const char*>(semicolon) + 1;
    const std::size_t message_length = length - static_cast<std::size_t>(message - text);
    if (message_length == 2 && message[0] == 'O' && message[1] == 'K') scan.answers.kitty = true;
}

std::size_t give_held(TermQueryScan& scan, std::size_t from, unsigned char* keys) {
    const std::size_t count = scan.held_length - from;
    std::memcpy(keys, scan.held + from, count);
    scan.held_length = 0;
    return count;
}

// What the byte just added to held makes of it.
enum class Held { open, reply, keys, again };

Held classify(TermQueryScan& scan) {
    const std::size_t length = scan.held_length;
    const unsigned char last = scan.held[length - 1];
    if (length == 1) return Held::open;
    const unsigned char kind = scan.held[1];
    if (kind == '_') {
        if (length >= 4 && last == '\\' && scan.held[length - 2] == esc) {
            take_apc_reply(scan);
            return Held::reply;
        }
        return Held::open;
    }
    if (kind == '[') {
        if (length == 2) return Held::open;
        if (last >= 0x20 && last <= 0x3f) return Held::open;
        if (last >= 0x40 && last <= 0x7e) return take_csi_reply(scan) ? Held::reply : Held::keys;
        // A byte no sequence has: what came before is keys, this one starts afresh.
        return Held::again;
    }
    return Held::again;
}

}  // namespace

const char term_query_text[] =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[?1;1;0S\x1b[?2;1;0S\x1b[?2;4;0S"
    "\x1b[14t\x1b[16t"
    "\x1b[c";
const std::size_t term_query_length = sizeof term_query_text - 1;

std::size_t term_query_scan(TermQueryScan& scan, const unsigned char* bytes, std::size_t count,
                            unsigned char* keys) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (scan.held_length == 0) {
            if (byte == esc) {
                scan.held[scan.held_length++] = byte;
            } else {
                keys[out++] = byte;
            }
            continue;
        }
        if (scan.held_length == sizeof scan.held) {
            // Longer than any reply: an APC keeps only its last two bytes (its
            // end is still looked for), anything else is keys.
            if (scan.held[1] == '_') {
                scan.held[2] = scan.held[scan.held_length - 1];
                scan.held_length = 3;
            } else {
                out += give_held(scan, 0, keys + out);
                --i;
                continue;
            }
        }
        scan.held[scan.held_length++] = byte;
        switch (classify(scan)) {
            case Held::open:
                break;
            case Held::reply:
                scan.held_length = 0;
                break;
            case Held::keys:
                out += give_held(scan, 0, keys + out);
                break;
            case Held::again:
                // What came before the byte is keys; the byte is looked at anew.
                scan.held_length -= 1;
                out += give_held(scan, 0, keys + out);
                --i;
                break;
        }
    }
    return out;
}

std::size_t term_query_tmux_wrap(const char* text, std::size_t length, char* out) {
    char* at = out;
    std::memcpy(at, "\x1bPtmux;", 7);
    at += 7;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\x1b') *at++ = '\x1b';
        *at++ = text[i];
    }
    *at++ = '\x1b';
    *at++ = '\\';
    return static_cast<std::size_t>(at - out);
}

std::size_t term_query_finish(TermQueryScan& scan, unsigned char* keys) {
    return give_held(scan, 0, keys);
}

}  // namespace vt
