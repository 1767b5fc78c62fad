// The picture the window probe shows, for the probe and for the tests that
// check what it shows: colour (x / 8 + y / 8) mod 16 at each pixel, under a
// palette of 16 distinct colours.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vt {

inline void probe_frame(int width, int height, std::vector<std::uint8_t>& pixels,
                        VideoFrame& frame) {
    // 0x00BBGGRR, intensities 0 to 63.
    constexpr std::uint32_t palette[16] = {
        0x000000, 0x00002A, 0x003F15, 0x153F3F, 0x153F15, 0x3F3F15, 0x3F1515, 0x3F153F,
        0x002A00, 0x2A2A00, 0x2A0000, 0x2A002A, 0x00152A, 0x151515, 0x2A2A2A, 0x3F3F3F,
    };
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>((x / 8 + y / 8) % 16);
    }
    frame.pixels = pixels.data();
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < 16; ++i)
        frame.palette[i] = palette[i];
    frame.serial = 1;
}

}  // namespace vt
