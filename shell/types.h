// Types shared by every subsystem: the vector that the model, the geometry,
// the display and the commands pass between them. No calls.
#pragma once

namespace vt {

// A point or direction in world, view or screen coordinates.
struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
};

}  // namespace vt
