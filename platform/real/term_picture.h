// The frame shown in the terminal itself, for when no window can be opened
// (no display) and standard output is a terminal.
//
// Callers: the video output of the real backend (platform/real/video.cpp):
// term_picture_open when a graphics mode is set and no window opens (again
// for every later mode while it is on), term_picture_update at the key tests
// while it is on (it decides itself whether the terminal needs redrawing),
// term_picture_close when the program goes back to the text mode.
//
// For now nothing is shown: term_picture_open answers false.
#pragma once

#include "platform/platform.h"

namespace vt {

// Starts showing the frame in the terminal; false when it cannot be shown.
bool term_picture_open(const VideoFrame* frame);

// Shows the frame's changes, when there are any.
void term_picture_update();

// Gives the terminal back to the text mode.
void term_picture_close();

}  // namespace vt
