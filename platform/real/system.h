// The real backend's process services that its other parts use.
//
// Callers: the window (its display's connection lost).
#pragma once

namespace vt {

// Hands the text to the program's error routine (sys_set_failure), which
// ends the program; without one, writes the text to standard error and ends
// with code 255. Does not return.
[[noreturn]] void system_fail(const char* text);

}  // namespace vt
