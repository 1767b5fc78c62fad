// The SDL2 window that shows the frame and delivers keys.
//
// window_open opens a window of the frame's size (or resizes the open one),
// shown at the largest whole-number scale that fits the display's usable
// area; it is resizable, and keeps the picture at the largest whole scale
// that fits it (smaller than the frame: shrunk to fit), centred on black,
// nearest-neighbour. F11 toggles the desktop's full screen. Colour numbers
// become colours through the frame's palette (video_argb, platform/platform.h).
//
// The window's events go to the keyboard (platform/real/keyboard.h): keys
// and text (platform/real/window_keys.h), drags with the left button as
// arrow keys, drags with the right button as the camera's moves ('4', '6',
// '8', '2'), the wheel as PgUp and PgDn, and closing the window as Esc.
// Files dropped on the window wait for window_take_dropped.
// Events are taken only while the keyboard has room; the rest wait in SDL's
// queue. Nothing is ever printed: when SDL cannot open a window (no display,
// an unusable video driver), window_open answers false. Unless SDL_VIDEODRIVER
// names a driver, only the desktop's drivers are tried (X11 where DISPLAY is
// set, Wayland where WAYLAND_DISPLAY is), never those that would take over
// the console's screen or draw nowhere.
//
// Callers: the video output (platform/real/video.cpp) to open, show and
// close; the keyboard to take events and to wait for them. Owns SDL's video
// subsystem, the window, its renderer and texture, and the mouse's state.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vt {

// Opens the window for the frame (or fits the open one to the frame's size)
// and shows the frame. False when no window can be opened.
bool window_open(const VideoFrame& frame, const char* title);

// Closes the window and SDL's video subsystem (mode -1, the end).
void window_close();

// Whether a window is open: the keyboard then takes its events and waits
// for them, and a graphics mode always has a key source.
bool window_is_open();

// The oldest file dropped on the window and not yet taken; false when none.
bool window_take_dropped(std::string& path);

// Sets the open window's title (made valid UTF-8, bytes that are not UTF-8
// shown as '?'); does nothing without a window.
void window_set_title(const char* title);

// Shows the frame (converted only when its serial has changed).
void window_show(const VideoFrame& frame);

// Whether the window was exposed or resized since it was last shown.
bool window_exposed();

// Takes the waiting events, while the keyboard has room. On X11 this costs a
// poll of the connection when nothing has come.
void window_pump();

// The descriptor that becomes readable when the window system has events
// (X11), for waiting together with the terminal; -1 when there is none.
int window_wait_descriptor();

// Whether events wait already where the descriptor does not show them.
bool window_events_ready();

// Waits up to the time (milliseconds) for an event and takes it, then the
// others waiting: a window_pump with a wait (where there is no descriptor).
void window_wait(int milliseconds);

// Closes the window and forgets the mouse's state (for tests).
void window_reset();

// What the window shows, as 0xAARRGGBB pixels of its whole drawing area
// (for tests); false without a window.
bool window_read_shown(std::vector<std::uint32_t>& pixels, int& width, int& height);

}  // namespace vt
