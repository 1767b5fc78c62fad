// The controlling terminal as a keyboard.
#include "platform/real/terminal.h"

#include "platform/platform.h"

namespace vt {

void terminal_install_handlers() {}

void terminal_restore() {}

void terminal_line_mode() {}

bool kbd_hit() {
    return false;
}

int kbd_read() {
    return 0;
}

}  // namespace vt
