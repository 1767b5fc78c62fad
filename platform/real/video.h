// Where and when the real backend shows the frame.
//
// video_mode (platform.h) hands over the frame: it is shown in the window
// when one can be opened (platform/real/window.h), else in the terminal
// (platform/real/term_picture.h), else nowhere, while the program draws on.
// The window shows it anew at the key tests when its serial has changed since
// it was last shown, or the window was exposed or resized, at most once every
// video_show_interval milliseconds (about 60 times a second).
//
// Callers: the keyboard (platform/real/keyboard.h) at its key tests and for
// F12; the program through video_mode and video_title. Owns the frame
// pointer, the title, and when the frame was last shown.
#pragma once

#include <cstdint>

namespace vt {

// Whether a graphics mode is set (a frame is handed over, shown or not).
bool video_active();

// The serial of the frame; 0 without one.
std::uint32_t video_serial();

// Whether the frame's picture is still being drawn.
bool video_busy();

// Shows the frame if it is due; now in milliseconds of a monotonic clock.
void video_refresh(std::int64_t now);

// Whether the window or the terminal picture has a change not shown yet
// (waits must stay short).
bool video_refresh_pending();

// F12: the frame as screen001.png, ... in the current directory; nothing
// without a frame. A failure is silent and changes nothing.
void video_screenshot();

// Closes the window and forgets the frame and the title (for tests).
void video_reset();

// Milliseconds between two showings of the frame, at least.
constexpr int video_show_interval = 16;

}  // namespace vt
