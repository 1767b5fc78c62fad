// Helpers shared by the shell's modules only: printf-style formatting into
// a fixed buffer.
//
// Callers: the messages and the debug log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace vt {

// One formatted text: in the 256-byte buffer when it fits, else kept whole in
// a string, so that no text is ever cut.
struct Formatted {
    char small[256];
    std::string large;
    const char* text = small;
    std::size_t length = 0;
};

void format_into(Formatted& out, const char* format, va_list arguments);

}  // namespace vt
