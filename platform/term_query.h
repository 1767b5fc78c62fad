// What a terminal can show, asked of it once, and its answers told apart
// from the keys typed meanwhile.
//
// term_query_text is what the terminal is asked, in one write: the Kitty
// graphics query (a 1x1 image it should only check), the number of Sixel
// colour registers and the largest Sixel image (XTSMGRAPHICS), the text
// area's and a cell's size in pixels (CSI 14 t, CSI 16 t), and last the
// primary device attributes (DA1). Every terminal answers DA1, and answers
// in order, so its reply is the fence: once it is in, every other reply
// that will come has come.
//
// term_query_scan takes the bytes read from the terminal while the answers
// are awaited. Replies are taken apart into TermAnswers and never given
// out; every other byte (keys typed meanwhile) is handed back in order, so
// that the keyboard still gets it. A reply cut across reads is held until
// the rest comes; term_query_finish hands back what is held when no more
// is awaited (it was no reply).
//
// Under tmux, what is meant for the terminal outside goes through tmux's
// passthrough: term_query_tmux_wrap puts text in one "ESC P tmux ;" string
// with every ESC doubled; tmux hands its content on unchanged, when the
// pane's allow-passthrough is on, and drops it otherwise.
//
// Pure: no state, no system calls. Callers: the terminal picture of the real
// backend (platform/real/term_picture.h), the tests and the fuzz target.
#pragma once

#include <cstddef>

namespace vt {

// The Kitty graphics query asks about image 31.
constexpr int term_query_image = 31;

// The question, as written to the terminal.
extern const char term_query_text[];
extern const std::size_t term_query_length;

// What the terminal said; 0 for a number it did not give.
struct TermAnswers {
    bool fenced = false;  // the DA1 reply came: no more replies will
    bool kitty = false;   // the Kitty graphics query was answered OK
    bool sixel = false;   // DA1 lists attribute 4
    int color_registers = 0;
    int sixel_width = 0;  // the largest Sixel image
    int sixel_height = 0;
    int area_width = 0;  // the text area (CSI 14 t)
    int area_height = 0;
    int cell_width = 0;  // one cell (CSI 16 t)
    int cell_height = 0;
};

// The scanner between reads.
struct TermQueryScan {
    TermAnswers answers;
    // The start of what may be a reply, until it is known.
    unsigned char held[256] = {};
    std::size_t held_length = 0;
};

// Takes count bytes; writes the bytes that belong to no reply into keys
// (room for count + held bytes) and returns how many.
std::size_t term_query_scan(TermQueryScan& scan, const unsigned char* bytes, std::size_t count,
                            unsigned char* keys);

// The most bytes term_query_tmux_wrap writes for length bytes.
constexpr std::size_t term_query_tmux_room(std::size_t length) {
    return 2 * length + 10;
}

// Writes the text wrapped for tmux's passthrough into out (room for
// term_query_tmux_room(length)); returns how many bytes.
std::size_t term_query_tmux_wrap(const char* text, std::size_t length, char* out);

// No more replies are awaited: the held bytes into keys (room for 256);
// returns how many.
std::size_t term_query_finish(TermQueryScan& scan, unsigned char* keys);

}  // namespace vt
