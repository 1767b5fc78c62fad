// Locale-free reading of numbers with the semantics of scanf's "%f"/"%g".
//
// scan_float skips leading white space, then reads the longest decimal or
// hexadecimal floating-point number, infinity or not-a-number it finds, as
// strtof would in the C locale, whatever locale the process runs in.
//
// Callers: the -d option (shell/entry), the RAW and RAY readers.
#pragma once

namespace vt {

// Reads one number at text into value. Returns the end of the number, or null
// when no number converts there (value is then left unchanged).
const char* scan_float(const char* text, float& value);

// The same for text whose terminator is followed by at least 16 more
// readable bytes: plain decimals of up to seven digits before and after the
// point are read eight bytes at a time.
const char* scan_float_padded(const char* text, float& value);

}  // namespace vt
