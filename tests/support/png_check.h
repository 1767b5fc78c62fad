// PNG files read back for the tests, and the picture a frame should give.
//
// png_read_rgb reads any PNG file as 8-bit RGB triples, row by row;
// frame_rgb gives the triples a frame shows (its colour numbers through its
// palette, as the window and the screenshots show them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vt {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
    bool operator==(const RgbImage&) const = default;
};

// The image, or an empty one when the file cannot be read as a PNG.
RgbImage png_read_rgb(const std::string& path);

RgbImage frame_rgb(const VideoFrame& frame);

}  // namespace vt
