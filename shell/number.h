// Locale-free reading of numbers with the semantics of scanf's "%f"/"%g".
//
// scan_float skips leading white space, then reads the longest decimal or
// hexadecimal floating-point number, infinity or not-a-number it finds, as
// strtof would in the C locale, whatever locale the process runs in.
// scan_floats_padded reads a whole line of numbers at once, and keeps the
// corners (three numbers in a row) it converted by their text, to take a
// corner written again from there.
//
// State: the kept corners, and whether lines are read wide.
//
// Callers: the -d option (shell/entry), the RAW and RAY readers.
#pragma once

namespace vt {

// Reads one number at text into value. Returns the end of the number, or null
// when no number converts there (value is then left unchanged).
const char* scan_float(const char* text, float& value);

// The same for text whose terminator is followed by at least 16 more
// readable bytes: plain decimals of up to eight digits, at most seven before
// and seven after the point, are read eight bytes at a time.
const char* scan_float_padded(const char* text, float& value);

// Reads up to count numbers in a row, as a chain of scan_float calls would,
// into values[0] onwards, stopping at the first that does not convert.
// Returns the end of the last number read, or null when one did not convert.
// The terminator must be followed by at least 96 more readable bytes.
const char* scan_floats_padded(const char* text, float* values, int count);

// Whether scan_floats_padded may use the wide instructions where the
// processor has them (on at start); off, it reads number by number. For tests.
void number_read_lines_wide(bool on);

// Forgets the corners that line reading keeps by their text (what it keeps
// never changes a result), and reads lines wide again where offered. For tests.
void number_reset();

}  // namespace vt
