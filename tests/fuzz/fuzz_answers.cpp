// The scanner of the terminal's answers over arbitrary bytes: it never
// gives out more than it took, and the answers and keys are the same
// however the bytes are cut into reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/term_query.h"

namespace {

struct Result {
    std::vector<unsigned char> keys;
    vt::TermAnswers answers;
};

// The bytes in reads of the given size (0: one read).
Result scan(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    vt::TermQueryScan state;
    Result result;
    std::vector<unsigned char> keys(size + sizeof state.held + 1);
    const std::size_t step = piece == 0 ? size + 1 : piece;
    std::size_t given = 0;
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t count = std::min(step, size - at);
        const std::size_t got = vt::term_query_scan(state, data + at, count, keys.data());
        if (got > count + sizeof state.held || state.held_length > sizeof state.held) std::abort();
        given += got;
        result.keys.insert(result.keys.end(), keys.begin(), keys.begin() + got);
    }
    const std::size_t got = vt::term_query_finish(state, keys.data());
    result.keys.insert(result.keys.end(), keys.begin(), keys.begin() + got);
    if (given + got > size || state.held_length != 0) std::abort();
    result.answers = state.answers;
    return result;
}

bool same(const vt::TermAnswers& a, const vt::TermAnswers& b) {
    return a.fenced == b.fenced && a.kitty == b.kitty && a.sixel == b.sixel &&
           a.color_registers == b.color_registers && a.sixel_width == b.sixel_width &&
           a.sixel_height == b.sixel_height && a.area_width == b.area_width &&
           a.area_height == b.area_height && a.cell_width == b.cell_width &&
           a.cell_height == b.cell_height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: the size of the reads.
    const std::size_t piece = 1 + data[0] % 7;
    const Result whole = scan(data + 1, size - 1, 0);
    const Result cut = scan(data + 1, size - 1, piece);
    if (whole.keys != cut.keys || !same(whole.answers, cut.answers)) std::abort();
    return 0;
}
