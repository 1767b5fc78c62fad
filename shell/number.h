// Locale-free reading of numbers as scanf's "%f" reads them.
//
// scan_float skips leading blanks, then reads an optional sign and the
// longest decimal or hexadecimal floating-point number, "inf", "infinity" or
// "nan" (any case) that the text begins with, as the C library does in the C
// locale, whatever locale the process runs in: "1.5e" reads 1.5 and leaves
// "e"; "nan(1)" reads "nan", the plain quiet not-a-number, and leaves "(1)".
// Every value is the correctly rounded float. Decimal numbers convert with
// fast_float, hexadecimal ones with std::from_chars. scan_floats_padded
// reads a line of numbers, for text with room behind it: on processors with
// AVX2 it finds the words of the line by byte classes and gathers the digits
// of the plain ones ([sign]digits[.digits], the model files' numbers): up to
// seven digits are divided by their power of ten in float (both exact, so
// the quotient is correctly rounded), longer ones go to fast_float's
// conversion, and every other word to scan_float.
//
// State: none.
//
// Callers: the -d option (shell/entry), the RAW and RAY readers.
#pragma once

#include <cstddef>

namespace vt {

// The readable bytes that scan_floats_padded needs behind its text's end.
constexpr std::size_t number_padding = 80;

// Reads one number at text, whose characters end at end at the latest (a
// terminator before end ends them as well). Returns the end of the number,
// or null when no number converts there (value is then left unchanged).
const char* scan_float(const char* text, const char* end, float& value);

// The same for terminated text.
const char* scan_float(const char* text, float& value);

// Reads up to count numbers in a row, as a chain of scan_float calls would,
// into values[0] onwards, stopping at the first that does not convert.
// Returns the end of the last number read, or null when one did not convert.
// A terminator must stand at end, and number_padding readable bytes behind it.
const char* scan_floats_padded(const char* text, const char* end, float* values, int count);

}  // namespace vt
