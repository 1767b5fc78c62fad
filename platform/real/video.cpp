// Where and when the real backend shows the frame.
#include "platform/real/video.h"

#include <unistd.h>

#include <limits>
#include <string>

#include "platform/platform.h"
#include "platform/png_writer.h"
#include "platform/real/term_picture.h"
#include "platform/real/window.h"

namespace vt {

namespace {

// Where the frame goes.
enum class Output { nowhere, window, terminal };

// The frame is borrowed, not copied: the caller's object is read again at each refresh, so it must
// outlive the mode. When output is window or terminal, frame is not null.
struct Video {
    const VideoFrame* frame = nullptr;
    std::string title = "Varnetide";
    Output output = Output::nowhere;
    bool shown = false;              // the frame has been shown since the mode was set
    std::uint32_t shown_serial = 0;  // its serial then
    // Half the minimum, so that now - shown_at is huge at the first refresh yet cannot overflow,
    // as it would with the minimum itself.
    std::int64_t shown_at = std::numeric_limits<std::int64_t>::min() / 2;
    bool told_no_picture = false;  // the terminal has been told that it shows nothing
};

Video video;

constexpr char no_picture_text[] =
    "No picture can be shown on this terminal; the keys still act.\n";

// Reads the frame unchecked, so call it only while output is window.
bool window_due() {
    return !video.shown || video.frame->serial != video.shown_serial || window_exposed();
}

}  // namespace

bool video_mode(const VideoFrame* frame) {
    if (frame == nullptr) {
        if (video.output == Output::window) window_close();
        if (video.output == Output::terminal) term_picture_close();
        video.frame = nullptr;
        video.output = Output::nowhere;
        return true;
    }
    // Kept even when no output opens below, so the serial, busy state and screenshots still work
    // after a false return.
    video.frame = frame;
    video.shown = false;
    if (window_open(*frame, video.title.c_str())) {
        if (video.output == Output::terminal) term_picture_close();
        video.output = Output::window;
        // window_open has already drawn the frame, so the next refresh waits for a new serial or
        // an exposure.
        video.shown = true;
        video.shown_serial = frame->serial;
        return true;
    }
    // No window could be opened: the terminal may show the frame instead.
    if (term_picture_open(frame)) {
        video.output = Output::terminal;
        return true;
    }
    video.output = Output::nowhere;
    // A user at a terminal that shows nothing is not left before a silent wait.
    if (!video.told_no_picture && isatty(STDOUT_FILENO) == 1) {
        // Told once, however many modes are set, until video_reset clears the flag.
        video.told_no_picture = true;
        con_write(no_picture_text, sizeof no_picture_text - 1);
    }
    return false;
}

void video_title(const char* title) {
    // Kept without a window too, since the next window_open takes its title from here.
    video.title = title != nullptr ? title : "";
    if (video.output == Output::window) window_set_title(video.title.c_str());
}

void video_strip_text(const char* text) {
    term_picture_strip_text(text);
}

void video_help_text(const std::string* lines, int count, int left, int top, int right,
                     int bottom) {
    term_picture_help_text(lines, count, left, top, right, bottom);
}

bool video_dropped_file(std::string& path) {
    return window_take_dropped(path);
}

bool video_active() {
    return video.frame != nullptr;
}

std::uint32_t video_serial() {
    return video.frame != nullptr ? video.frame->serial : 0;
}

bool video_busy() {
    return video.frame != nullptr && video.frame->busy != 0;
}

void video_refresh(std::int64_t now) {
    switch (video.output) {
        case Output::window:
            // A change that comes too early is put off, not lost: shown at 1000, a new serial at
            // 1010 returns here and stays due, and a call at 1016 draws the latest pixels.
            if (!window_due() || now - video.shown_at < video_show_interval) return;
            window_show(*video.frame);
            video.shown = true;
            video.shown_serial = video.frame->serial;
            video.shown_at = now;
            return;
        case Output::terminal:
            term_picture_update();
            return;
        case Output::nowhere:
            return;
    }
}

bool video_refresh_pending() {
    switch (video.output) {
        case Output::window:
            // Leaves the interval out, so this stays true while a change is being held back.
            return window_due();
        case Output::terminal:
            return term_picture_pending();
        case Output::nowhere:
            return false;
    }
    return false;
}

void video_screenshot() {
    if (video.frame != nullptr) png_write_screenshot(*video.frame, ".");
}

void video_reset() {
    // Must come before the assignment, which would forget which output is open and needs closing.
    video_mode(nullptr);
    video = Video{};
}

}  // namespace vt
