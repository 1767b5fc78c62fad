// The frame as the screen shows it: colours through the palette, and PNG
// files of it (the screenshot of F12).
//
// A palette entry holds three intensities of 6 bits (0x00BBGGRR, 0 to 63, as
// the PC's colour registers keep them; higher bits are ignored). They are
// shown as 8-bit intensities v * 255 / 63, rounded to the nearest: 0, 21, 42
// and 63 become 0, 85, 170 and 255. The window and the PNG files use the same
// conversion, so a screenshot holds exactly the colours on the screen.
//
// PNG files are written safely: into a temporary file in the same directory,
// flushed to the disk, then renamed to their name, which is never replaced.
// A failure (a directory that cannot be written, a full disk) leaves no file
// behind and reports false.
//
// Callers: the window (colours), the keyboards of both backends (F12), the
// tests. No state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vt {

// A 6-bit intensity (0 to 63) as an 8-bit one (0 to 255).
constexpr std::uint8_t video_intensity(std::uint32_t six_bits) {
    return static_cast<std::uint8_t>(((six_bits & 63) * 255 + 31) / 63);
}

// A palette entry (0x00BBGGRR, 6-bit) as an opaque 0xAARRGGBB colour.
constexpr std::uint32_t video_argb(std::uint32_t entry) {
    return 0xFF000000u | std::uint32_t{video_intensity(entry)} << 16 |
           std::uint32_t{video_intensity(entry >> 8)} << 8 | video_intensity(entry >> 16);
}

// Writes the frame as a palette PNG file at the path, which must not exist
// yet: 4 bits a pixel with the 16 colours while no pixel is beyond them,
// else 8 bits a pixel with the palette's entries in use (the shaded view).
// False on any failure, with nothing left at the path or beside it.
bool png_write_frame(const VideoFrame& frame, const std::string& path);

// Writes the frame as screen001.png, screen002.png, ... in the directory (the
// first number whose file does not exist). The name written, or "" on failure.
std::string png_write_screenshot(const VideoFrame& frame, const std::string& directory);

}  // namespace vt
