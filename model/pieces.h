// Text files cut into pieces of whole lines, for the readers that read on
// every core (model/parallel.h).
//
// A piece is a run of about a megabyte of the viewed file (platform/file.h);
// it owns the lines that begin in it: the first piece the line at the start,
// every other the lines after the first line feed at or after its own start.
// A line cursor gives a piece's lines as read_line gives them: without
// carriage returns, ending the file at a byte 26 of a raw text view, and with
// the position that file_tell reports once the line is read.
//
// State: the piece size set for tests; a cursor is the caller's. Callers:
// the RAW and RAY readers (lines), the mesh readers and the store (sizes,
// releases, stock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace vt {

struct TextLine {
    const char* text = nullptr;  // terminated, with number_padding readable bytes behind it
    std::size_t length = 0;
    bool ended = false;         // a line feed ends it; else the file ends within it
    std::int64_t position = 0;  // what file_tell gives once the line is read
};

// Where a cursor is in a piece. The line buffer is the caller's, kept from
// piece to piece so that it grows to the longest line once.
struct LineCursor {
    const FileView* view = nullptr;
    std::string* line = nullptr;
    std::size_t at = 0;         // the start of the next line
    std::size_t limit = 0;      // the piece owns the lines that start before it
    bool stopped = false;       // the file ended within the piece
    std::size_t clean_end = 0;  // no carriage return or byte 26 before it
    // Raw text: the stream buffer that holds the last feed and the carriage
    // returns left in it behind the cursor.
    std::size_t buffer_index = SIZE_MAX;
    std::size_t kept_end = 0;  // the buffer's end, or its byte 26
    std::size_t returns_left = 0;
};

// Sets the bytes of a piece, so that tests cut small files into many (0:
// back to the size the readers use).
void piece_set_bytes(std::size_t bytes);

// The bytes of a piece: the size set for tests when there is one, else bytes.
std::size_t piece_bytes_or(std::size_t bytes);

// Back to the state at program start (for tests).
void pieces_reset();

// The number of pieces of a view (at least 1).
std::size_t piece_count(const FileView& view);

// A cursor at the first line of the piece.
LineCursor piece_lines(const FileView& view, std::size_t piece, std::string& line);

// The next line of the piece; false when the piece has no more. A line that
// the file's end cuts off is given (ended false) only when it holds a byte;
// after it the cursor is stopped.
bool piece_next_line(LineCursor& cursor, TextLine& line);

// Lets the system drop the mapped pages of a piece that has been read (they
// stay in its file cache), so that they do not count as the load's memory.
void piece_release(const FileView& view, std::size_t piece);

// The same for bytes [start, end) of a mapping that begins at base.
void piece_release_bytes(const void* base, std::size_t start, std::size_t end);

// The position file_tell gives at the end of the view's file, once a read
// met it (for a byte 26 of a raw text view, the end of its stream buffer).
std::int64_t piece_end_position(const FileView& view, std::size_t end);

}  // namespace vt
