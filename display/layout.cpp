// The pane viewports.
#include "display/layout.h"

#include "display/gfx.h"
#include "geometry/pane.h"

namespace vt {

void pane_viewport(std::int16_t pane, std::int16_t clear) {
    if (pane < 0 || pane >= pane_count) return;
    const Pane& p = pane_state().pane_table[pane];
    gfx_set_viewport(p.left, p.top, p.right, p.bottom);
    if (clear != 0) gfx_clear(1);
}

}  // namespace vt
