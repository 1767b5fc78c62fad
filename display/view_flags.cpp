// The view flags and the redraw stage.
#include "display/view_flags.h"

namespace vt {

namespace {

ViewFlags state;

}  // namespace

ViewFlags& view_flags() {
    return state;
}

void view_flags_reset() {
    state = ViewFlags{};
}

}  // namespace vt
