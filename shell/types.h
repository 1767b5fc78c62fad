// Types shared by every subsystem.
#pragma once

namespace vt {

// A point or direction in world, view or screen coordinates.
struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
};

}  // namespace vt
