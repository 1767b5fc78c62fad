// The field reader: text lines and binary fields from an open file.
//
// Binary values are put together byte by byte in the byte order the reader of
// each format selects once from the file's header (1 = least significant byte
// first, the start value; 0 = most significant first). All bytes of a value
// are always read, also past the end of the file; the caller tests file_eof
// at the points its format names.
//
// Callers: the seven readers, the help display.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

struct File;

void set_byte_order(std::int16_t flag);
std::int16_t byte_order();

// The next line without its line end (carriage returns dropped), whole
// however long. At the end of the file it holds what was read and file_eof is set.
void read_line(File* file, std::string& line);

// The next line in place, when the buffer holds it whole with its line feed,
// no carriage return in it, and at least padding bytes behind the feed: the
// feed is replaced by a terminator until release_line_in_place, and the line
// is taken as read_line would take it. Null (nothing taken) otherwise.
char* take_line_in_place(File* file, std::size_t padding, std::size_t& length);

// Puts the line feed back behind a line that take_line_in_place gave.
void release_line_in_place(char* line, std::size_t length);

void read_u8(File* file, std::uint8_t& out);
void read_u16(File* file, std::uint16_t& out);
void read_u32(File* file, std::uint32_t& out);
void read_f32(File* file, float& out);

// Back to the state at program start (for tests).
void fields_reset();

}  // namespace vt
