// The controlling terminal as a keyboard (real backend only).
//
// On first use the terminal is put into non-canonical, no-echo mode (signals
// keep working); terminal_restore puts it back and is called on every way out.
// Escape sequences become PC key codes (platform/key_decoder.h).
#pragma once

namespace vt {

// Installs the signal handlers that restore the terminal before the program dies.
void terminal_install_handlers();

// Back to the mode the terminal had at start.
void terminal_restore();

// Normal (canonical, echoing) mode for reading one line.
void terminal_line_mode();

}  // namespace vt
