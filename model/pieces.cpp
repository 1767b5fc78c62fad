// Text files cut into pieces of whole lines.
#include "model/pieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/pages.h"
#include "shell/memory.h"
#include "shell/number.h"

namespace vt {

namespace {

// A multiple of the stream's buffer size where that is known, so that no
// stream buffer of a raw text view reaches over more than two pieces.
constexpr std::size_t piece_buffers = 32;
constexpr std::size_t piece_bytes_in_memory = std::size_t{1} << 20;

struct PieceState {
    std::size_t bytes = 0;  // set for tests; 0 = the sizes above
};

PieceState pieces;

// Bytes looked at to find where pieces start, from every thread.
std::atomic<std::uint64_t> scanned{0};

// The piece size is worked out afresh on each call, and piece_count, piece_lines and piece_release
// all cut the view by it, so they agree on where a piece lies only while it gives the same answer
// for that view. A raw text view with 4096-byte buffers gets pieces of 131072 bytes.
std::size_t piece_bytes(const FileView& view) {
    if (pieces.bytes > 0) return pieces.bytes;
    if (view.raw_text && view.buffer_size > 0) return view.buffer_size * piece_buffers;
    return piece_bytes_in_memory;
}

std::size_t count_returns(const unsigned char* from, const unsigned char* to) {
    std::size_t count = 0;
    while (from < to) {
        const auto* found = static_cast<const unsigned char*>(
            std::memchr(from, '\r', static_cast<std::size_t>(to - from)));
        if (found == nullptr) break;
        ++count;
        from = found + 1;
    }
    return count;
}

// Position after a line feed at offset feed of a raw text view: the end of
// the stream buffer holding it, less the bytes the stream would still hold
// (up to a byte 26, returns not counted).
std::int64_t raw_position(LineCursor& cursor, std::size_t feed, std::size_t line_returns) {
    const FileView& view = *cursor.view;
    const std::size_t after = feed + 1;
    const std::size_t index = feed / view.buffer_size;
    const std::size_t buffer_end = std::min(view.size, (index + 1) * view.buffer_size);
    // The first feed met in a buffer counts the returns from there to the kept end. A later feed
    // in the same buffer ends a line lying wholly inside it, so taking off that line's own returns
    // is enough and the buffer isn't scanned again.
    if (index != cursor.buffer_index) {
        const unsigned char* const from = view.bytes + after;
        const auto* stop =
            static_cast<const unsigned char*>(std::memchr(from, 26, buffer_end - after));
        cursor.buffer_index = index;
        cursor.kept_end =
            stop != nullptr ? static_cast<std::size_t>(stop - view.bytes) : buffer_end;
        cursor.returns_left = count_returns(from, view.bytes + cursor.kept_end);
    } else {
        cursor.returns_left -= line_returns;
    }
    // With 4096-byte buffers in a 10000-byte view, a feed at 5000 has buffer end 8192. With no
    // byte 26 and 10 returns behind it, 3191 - 10 = 3181 bytes are held and the position is 5011,
    // not 5001.
    const std::size_t held = cursor.kept_end - after - cursor.returns_left;
    return static_cast<std::int64_t>(buffer_end - held);
}

}  // namespace

// The size is a plain field read without a lock, so it must not change while pieces are being read
// on other threads.
void piece_set_bytes(std::size_t bytes) {
    pieces.bytes = bytes;
}

std::size_t piece_bytes_or(std::size_t bytes) {
    return pieces.bytes > 0 ? pieces.bytes : bytes;
}

void pieces_reset() {
    pieces = PieceState{};
    scanned.store(0, std::memory_order_relaxed);
}

std::size_t piece_line_start(const unsigned char* bytes, std::size_t at, std::size_t bound) {
    if (at == 0) return 0;
    if (at >= bound) return bound;
    // Starting one byte early lets a feed just before at make at itself a line start; otherwise
    // the line beginning exactly on the boundary would belong to no piece.
    const std::size_t from = at - 1;
    // The byte at bound - 1 is left out, since a feed there starts a line at bound, which is the
    // next piece's. For at 100 and bound 200 the search covers 99 to 198.
    const std::size_t length = bound - 1 - from;
    const auto* feed = static_cast<const unsigned char*>(std::memchr(bytes + from, '\n', length));
    const std::size_t found = feed != nullptr ? static_cast<std::size_t>(feed - bytes) : bound - 1;
    piece_count_scanned(found - from + 1);
    return feed != nullptr ? found + 1 : bound;
}

void piece_count_scanned(std::size_t bytes) {
    // Relaxed order is enough: the total is only a tally, and no other data is published through
    // it.
    scanned.fetch_add(bytes, std::memory_order_relaxed);
}

std::uint64_t piece_scanned_bytes() {
    return scanned.load(std::memory_order_relaxed);
}

std::size_t piece_count(const FileView& view) {
    const std::size_t bytes = piece_bytes(view);
    // Rounds up, so a short tail gets its own piece; an empty view still has one, which yields no
    // line.
    return std::max<std::size_t>(1, (view.size + bytes - 1) / bytes);
}

LineCursor piece_lines(const FileView& view, std::size_t piece, std::string& line) {
    LineCursor cursor;
    cursor.view = &view;
    cursor.line = &line;
    const std::size_t bytes = piece_bytes(view);
    const std::size_t start = std::min(view.size, piece * bytes);
    cursor.limit = std::min(view.size, start + bytes);
    // A piece in which no line starts owns none.
    if (start > 0) cursor.at = piece_line_start(view.bytes, start, cursor.limit);
    cursor.clean_end = cursor.limit;
    if (view.raw_text && cursor.at < cursor.limit) {
        // Most text has neither: its lines need no look for them.
        for (const int special : {int{'\r'}, 26}) {
            // The second search stops at what the first one found, so clean_end ends up at the
            // earlier of the two bytes.
            const void* found =
                std::memchr(view.bytes + cursor.at, special, cursor.clean_end - cursor.at);
            if (found != nullptr)
                cursor.clean_end =
                    static_cast<std::size_t>(static_cast<const unsigned char*>(found) - view.bytes);
        }
    }
    return cursor;
}

void piece_release(const FileView& view, std::size_t piece) {
    if (view.mapping == nullptr) return;
    const std::size_t bytes = piece_bytes(view);
    const std::size_t start = std::min(view.size, piece * bytes);
    piece_release_bytes(view.bytes, start, std::min(view.size, start + bytes));
}

void piece_release_bytes(const void* base, std::size_t start, std::size_t end) {
    pages_let_go(base, start, end);
}

std::int64_t piece_end_position(const FileView& view, std::size_t end) {
    // An end inside raw text means a byte 26 stopped the reading. With 4096-byte buffers and 10000
    // bytes, an end at 5000 gives 8192.
    if (!view.raw_text || end >= view.size) return static_cast<std::int64_t>(view.size);
    return static_cast<std::int64_t>(
        std::min(view.size, (end / view.buffer_size + 1) * view.buffer_size));
}

bool piece_next_line(LineCursor& cursor, TextLine& out) {
    if (cursor.stopped || cursor.at >= cursor.limit) return false;
    const FileView& view = *cursor.view;
    const unsigned char* const begin = view.bytes + cursor.at;
    // The search runs to the end of the view, not to limit: a line that starts in this piece is
    // read whole, even where it runs on into the next.
    const std::size_t rest = view.size - cursor.at;
    const auto* feed = static_cast<const unsigned char*>(std::memchr(begin, '\n', rest));
    std::size_t length = feed != nullptr ? static_cast<std::size_t>(feed - begin) : rest;
    bool ended = feed != nullptr;
    // A line whose feed lies before clean_end skips both the byte 26 and the return searches. One
    // reaching past limit never counts as clean, as piece_lines looked no further.
    const bool clean = cursor.at + length < cursor.clean_end;
    if (view.raw_text && !clean) {
        if (const void* stop = std::memchr(begin, 26, length)) {
            length = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - begin);
            ended = false;
        }
    }
    // The line, without carriage returns, terminated and padded.
    std::string& line = *cursor.line;
    const std::size_t returns = view.raw_text && !clean ? count_returns(begin, begin + length) : 0;
    const std::size_t kept = length - returns;
    // The buffer only grows. Growing may move it and the next line overwrites it, so out.text
    // holds only until the next call with the same buffer.
    if (line.size() < kept + 1 + number_padding) line.resize(kept + 1 + number_padding);
    char* text = line.data();
    if (returns == 0) {
        std::memcpy(text, begin, length);
    } else {
        char* out_char = text;
        for (std::size_t i = 0; i < length; ++i)
            if (begin[i] != '\r') *out_char++ = static_cast<char>(begin[i]);
    }
    text[kept] = '\0';
    out.text = text;
    out.length = kept;
    out.ended = ended;
    if (ended) {
        const std::size_t at_feed = cursor.at + length;
        out.position = view.raw_text ? raw_position(cursor, at_feed, returns)
                                     : static_cast<std::int64_t>(at_feed + 1);
        cursor.at = at_feed + 1;
        return true;
    }
    // Only this cursor learns that the file ended; one on a later piece would still give the lines
    // after a byte 26.
    cursor.stopped = true;
    out.position = piece_end_position(view, cursor.at + length);
    // A cut-off line of nothing but carriage returns has kept 0 and counts as no line, though out
    // is already filled in.
    return kept > 0;
}

}  // namespace vt
