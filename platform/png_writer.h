// PNG files of the frame (the screenshot of F12): palette images whose
// palette colours are the frame's, converted as the screen shows them
// (video_intensity, platform/platform.h), so that a screenshot holds exactly
// the colours on the screen: 4 bits a pixel with the 16 colours, 8 bits when
// the shaded view's shades are on the screen.
//
// PNG files are written safely: into a temporary file in the same directory,
// flushed to the disk, then renamed to their name, which is never replaced.
// A failure (a directory that cannot be written, a full disk) leaves no file
// behind and reports false.
//
// Callers: the keyboards of both backends (F12), the entry point (-P), the
// tests. No state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vt {

// Writes the frame as a palette PNG file at the path, which must not exist
// yet: 4 bits a pixel with the 16 colours while no pixel is beyond them,
// else 8 bits a pixel with the palette's entries in use (the shaded view).
// False on any failure, with nothing left at the path or beside it.
bool png_write_frame(const VideoFrame& frame, const std::string& path);

// The same, replacing a file of that name in one step (a picture written
// on request, -P): until the new file is complete the old one stays.
bool png_replace_frame(const VideoFrame& frame, const std::string& path);

// Writes the frame as screen001.png, screen002.png, ... in the directory (the
// first number whose file does not exist). The name written, or "" on failure.
std::string png_write_screenshot(const VideoFrame& frame, const std::string& directory);

}  // namespace vt
