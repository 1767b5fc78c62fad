// The test backend of the platform layer: scripted key bytes and input lines,
// captured console text, a clock that moves only when asked, and an exit
// that throws SysExit.
//
// Usage: test_backend_reset() at the start of a test, test_keys_push() and
// test_input_push() for what the user types, run the code (catch SysExit for
// the program's exits), then read test_console().
//
// The video: video_mode keeps the frame and video_title the title, for the
// test to look at. The frame counts as shown ("presented") when the mode is
// set and at every key test (kbd_hit, kbd_read, kbd_wait) that finds its
// serial changed since it was last shown, as the window shows it; there is
// no rate limit. F12 pushed as a key (0 and 134, or with a modifier 136,
// 138, 140) writes a screenshot with the real backend's PNG writer when a
// key test finds it first in the buffer, and F11 is dropped there: neither
// reaches the program.
//
// Callers: the unit tests and the benchmarks, linked against it instead of
// the real backend.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vt {

void test_backend_reset();

// Key bytes the keyboard delivers, in order; at most 15 keys wait, as in the
// PC's buffer (an extended key, 0 and its code, is one key).
void test_keys_push(const std::string& bytes);

// Key bytes typed one key at a time: whenever a key test finds the buffer
// empty, the next key of the feed is put into it first. So a script of any
// length reaches the program, as from a user who waits for each key to be
// taken (keys pushed with test_keys_push come first).
void test_keys_feed(const std::string& bytes);

// Key tests that find nothing before the keyboard holds an Esc, once the
// scripted keys are used up in a graphics mode (0 at reset: at once). So a
// loop run over a script ends when the script does, as the real keyboard
// ends a loop that has no key source.
void test_keys_idle(int key_tests);

// One line that standard input delivers.
void test_input_push(const std::string& line);

// Everything written to the console since the reset.
const std::string& test_console();
void test_console_clear();

// Runs the action once, as soon as console text containing the text has
// been written (what a user does on seeing it): keys pushed, a file
// renamed, while the program is in the middle of what it prints. None after
// a reset.
void test_console_action(const std::string& text, std::function<void()> action);

// Every note written for standard error since the reset.
const std::string& test_notes();

// The fake clock: each reading advances it by step hundredths.
void test_clock_set(std::uint32_t now, std::uint32_t step);

// The frame of the current graphics mode; nullptr in the text mode.
const VideoFrame* test_video_frame();

// The last title given to video_title ("Varnetide" before any).
std::string test_video_title();

// The strip's text and the help's lines as the video was last told them.
std::string test_video_strip_text();
std::vector<std::string> test_video_help_text();
// Every text the strip was told since the reset, oldest first.
const std::vector<std::string>& test_video_strip_texts();

// A file dropped on the window, as video_dropped_file hands it over.
void test_drop_file(const std::string& path);

// How often the frame has been shown since the reset.
int test_video_presents();

// Where F12 writes its screenshots (the current directory after a reset).
void test_screenshot_directory(const std::string& directory);

}  // namespace vt
