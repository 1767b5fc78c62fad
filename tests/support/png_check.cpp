// PNG files read back for the tests.
#include "support/png_check.h"

#include <png.h>

#include "platform/png_writer.h"

namespace vt {

// Brings PNG files and palette frames into the same packed RGB form, so that tests can compare the
// two. png_read_rgb lets libpng convert the file; frame_rgb looks each pixel's colour number up in
// the palette.
RgbImage png_read_rgb(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return RgbImage{};
    // Must be set before PNG_IMAGE_SIZE and the finishing read, which both go by it.
    image.format = PNG_FORMAT_RGB;
    RgbImage result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return RgbImage{};
    }
    return result;
}

RgbImage frame_rgb(const VideoFrame& frame) {
    RgbImage result;
    result.width = frame.width;
    result.height = frame.height;
    std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
    result.rgb.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        // Red is in bits 16 to 23; the casts drop everything above each byte.
        std::uint32_t color = video_argb(frame.palette[frame.pixels[i]]);
        result.rgb.push_back(static_cast<std::uint8_t>(color >> 16));
        result.rgb.push_back(static_cast<std::uint8_t>(color >> 8));
        result.rgb.push_back(static_cast<std::uint8_t>(color));
    }
    return result;
}

}  // namespace vt
