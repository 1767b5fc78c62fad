// Drawing the panes.
#include "display/pane_draw.h"

namespace vt {

void draw_side_pane(std::int16_t pane) {
    (void)pane;
}

}  // namespace vt
