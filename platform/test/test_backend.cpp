// The test backend of the platform layer.
#include "platform/test/test_backend.h"

#include <deque>
#include <functional>

#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "platform/png_writer.h"

namespace vt {

namespace {

struct TestBackend {
    KeyBuffer keys;
    std::deque<std::string> lines;
    std::string console;
    std::string action_text;  // console text that runs the action, once
    std::function<void()> action;
    std::string notes;
    std::uint32_t clock_now = 0;
    std::uint32_t clock_step = 1;
    const VideoFrame* frame = nullptr;
    std::string title = "Varnetide";
    std::string strip_text;                // the message strip's text, as last told
    std::vector<std::string> strip_texts;  // every text it was told, oldest first
    std::vector<std::string> help_text;    // the help's lines while they are shown
    std::deque<std::string> dropped;
    std::uint32_t shown_serial = 0;  // of the frame when it was last shown
    int presents = 0;
    std::string screenshot_directory = ".";
    int idle_left = 0;  // empty key tests before the Esc of a used-up script
    std::string feed;   // keys still to be typed one at a time
    std::size_t fed = 0;
};

TestBackend backend;

// What a key test of the window does: F11 and F12 at the head of the buffer
// are taken by the window, and a changed frame is shown.
void key_test() {
    while (key_buffer_peek(backend.keys, 0) == 0) {
        int code = key_buffer_peek(backend.keys, 1);
        bool f12 = key_is_f12(static_cast<std::uint8_t>(code));
        if (!f12 && !key_is_f11(static_cast<std::uint8_t>(code))) break;
        key_buffer_take(backend.keys);
        key_buffer_take(backend.keys);
        if (f12 && backend.frame != nullptr) {
            png_write_screenshot(*backend.frame, backend.screenshot_directory);
        }
    }
    if (backend.frame != nullptr && backend.frame->serial != backend.shown_serial) {
        backend.shown_serial = backend.frame->serial;
        ++backend.presents;
    }
}

}  // namespace

void test_backend_reset() {
    backend = TestBackend{};
}

void test_keys_push(const std::string& bytes) {
    // Keys as the PC keeps them: a 0 and the byte after it are one key.
    const unsigned char* next = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = next + bytes.size();
    while (next < end) {
        std::size_t count = next[0] == 0 && next + 1 < end ? 2 : 1;
        key_buffer_put(backend.keys, next, count);
        next += count;
    }
}

void test_keys_feed(const std::string& bytes) {
    backend.feed = bytes;
    backend.fed = 0;
}

void test_keys_idle(int key_tests) {
    backend.idle_left = key_tests;
}

void test_input_push(const std::string& line) {
    backend.lines.push_back(line);
}

const std::string& test_console() {
    return backend.console;
}

const std::string& test_notes() {
    return backend.notes;
}

void test_console_clear() {
    backend.console.clear();
}

void test_clock_set(std::uint32_t now, std::uint32_t step) {
    backend.clock_now = now;
    backend.clock_step = step;
}

void sys_start() {}

const char* sys_program_path() {
    return "/test/varnetide";
}

// The test backend meets no failure of its own.
void sys_set_failure(SysFailure) {}

void sys_exit(int code) {
    throw SysExit{code};
}

void con_write(const char* text, std::size_t length) {
    const std::size_t before = backend.console.size();
    backend.console.append(text, length);
    if (backend.action_text.empty()) return;
    const std::size_t from =
        before > backend.action_text.size() ? before - backend.action_text.size() : 0;
    if (backend.console.find(backend.action_text, from) == std::string::npos) return;
    backend.action_text.clear();
    const std::function<void()> action = std::move(backend.action);
    action();
}

void test_console_action(const std::string& text, std::function<void()> action) {
    backend.action_text = text;
    backend.action = std::move(action);
}

void con_note(const char* text, std::size_t length) {
    backend.notes.append(text, length);
}

bool con_read_line(std::string& line) {
    if (backend.lines.empty()) return false;
    line = backend.lines.front();
    backend.lines.pop_front();
    return true;
}

namespace {

// The next key of the feed into an empty buffer.
void feed_key() {
    if (key_buffer_empty(backend.keys) && backend.fed < backend.feed.size()) {
        const unsigned char* next =
            reinterpret_cast<const unsigned char*>(backend.feed.data()) + backend.fed;
        std::size_t count = next[0] == 0 && backend.fed + 1 < backend.feed.size() ? 2 : 1;
        key_buffer_put(backend.keys, next, count);
        backend.fed += count;
    }
}

}  // namespace

bool kbd_hit() {
    feed_key();
    key_test();
    if (!key_buffer_empty(backend.keys)) return true;
    if (backend.frame == nullptr) return false;
    if (backend.idle_left > 0) {
        --backend.idle_left;
        return false;
    }
    const unsigned char esc = 27;
    key_buffer_put(backend.keys, &esc, 1);
    return true;
}

int kbd_read() {
    key_test();
    int c = key_buffer_take(backend.keys);
    return c < 0 ? 0 : c;
}

void kbd_wait() {
    key_test();
}

int kbd_skip_key(std::uint8_t code) {
    int taken = 0;
    for (;;) {
        feed_key();
        key_test();
        if (key_buffer_empty(backend.keys)) return taken;
        const std::size_t length = key_buffer_peek(backend.keys, 0) == 0 ? 2 : 1;
        if (key_buffer_peek(backend.keys, length - 1) != code) return taken;
        for (std::size_t i = 0; i < length; ++i)
            key_buffer_take(backend.keys);
        ++taken;
    }
}

bool video_mode(const VideoFrame* frame) {
    // The window shows the frame as it opens.
    backend.frame = frame;
    if (frame != nullptr) {
        backend.shown_serial = frame->serial;
        ++backend.presents;
    }
    return true;
}

void video_title(const char* title) {
    backend.title = title != nullptr ? title : "";
}

const VideoFrame* test_video_frame() {
    return backend.frame;
}

bool video_dropped_file(std::string& path) {
    if (backend.dropped.empty()) return false;
    path = backend.dropped.front();
    backend.dropped.pop_front();
    return true;
}

void test_drop_file(const std::string& path) {
    backend.dropped.push_back(path);
}

std::string test_video_title() {
    return backend.title;
}

void video_strip_text(const char* text) {
    backend.strip_text = text != nullptr ? text : "";
    backend.strip_texts.push_back(backend.strip_text);
}

void video_help_text(const std::string* lines, int count, int, int, int, int) {
    backend.help_text.assign(lines, lines + std::max(count, 0));
}

std::string test_video_strip_text() {
    return backend.strip_text;
}

const std::vector<std::string>& test_video_strip_texts() {
    return backend.strip_texts;
}

std::vector<std::string> test_video_help_text() {
    return backend.help_text;
}

int test_video_presents() {
    return backend.presents;
}

void test_screenshot_directory(const std::string& directory) {
    backend.screenshot_directory = directory;
}

std::uint32_t clock_hundredths() {
    std::uint32_t now = backend.clock_now;
    backend.clock_now += backend.clock_step;
    return now;
}

void clock_nap() {}

}  // namespace vt
