// The frame shown in the terminal itself: not yet; nothing is shown.
#include "platform/real/term_picture.h"

namespace vt {

bool term_picture_open(const VideoFrame* frame) {
    (void)frame;
    return false;
}

void term_picture_update() {}

void term_picture_close() {}

}  // namespace vt
