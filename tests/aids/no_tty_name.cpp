// Loaded before the C library into a program under test: no descriptor has a
// terminal name, as where the terminal's device is not under /dev.
#include <errno.h>
#include <stddef.h>

extern "C" int ttyname_r(int, char*, size_t) {
    return ENOTTY;
}

extern "C" char* ttyname(int) {
    errno = ENOTTY;
    return nullptr;
}
