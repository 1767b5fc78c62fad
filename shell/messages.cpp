// Console messages, exits, banner, usage text and percent counter.
#include "shell/messages.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/platform.h"
#include "shell/debug.h"
#include "shell/options.h"
#include "shell/shell_local.h"

namespace vt {

namespace {

struct Progress {
    float factor = 0;
    std::uint64_t total = 0;
    std::int16_t last_shown = 0;
};

Progress progress;

const char* const rule = "---------------------------------------------------------";

// The log gets its copy first, whatever the other switches say. Output sent to a file then
// replaces the console, and quiet silences only the console, so a quiet run still fills the log
// and the file.
void route_console(const char* text, std::size_t length) {
    const Routing& routing = dbg_routing();
    if (routing.log_on) dbg_print("%s", text);
    if (routing.to_file) {
        file_write(routing.out_stream, text, length);
        // Flushed after every text, so what was printed is handed on even if the program ends soon
        // after.
        file_flush(routing.out_stream);
        return;
    }
    if (routing.quiet) return;
    con_write(text, length);
}

}  // namespace

// Formats into the small buffer first and turns to the large one only when the measured length
// does not fit. The text pointer leads into out itself, so out must outlive every use of it.
void format_into(Formatted& out, const char* format, va_list arguments) {
    va_list copy;
    // The first vsnprintf uses up arguments; a second pass needs its own copy.
    va_copy(copy, arguments);
    int needed = std::vsnprintf(out.small, sizeof out.small, format, arguments);
    if (needed < 0) needed = 0;
    // Strictly less, because the terminating zero needs a byte too: a text exactly as long as the
    // buffer goes to the large one.
    if (static_cast<std::size_t>(needed) < sizeof out.small) {
        out.text = out.small;
    } else {
        out.large.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.large.data(), out.large.size(), format, copy);
        out.large.resize(static_cast<std::size_t>(needed));
        out.text = out.large.c_str();
    }
    out.length = static_cast<std::size_t>(needed);
    va_end(copy);
}

// Each print first polls the keyboard, so Escape can end the program here and the call then does
// not return.
void msg_print(const char* format, ...) {
    msg_check_escape();
    Formatted text;
    va_list arguments;
    va_start(arguments, format);
    format_into(text, format, arguments);
    va_end(arguments);
    route_console(text.text, text.length);
}

void msg_status(const char* format, ...) {
    Formatted text;
    va_list arguments;
    va_start(arguments, format);
    format_into(text, format, arguments);
    va_end(arguments);
    // The finished text goes in as an argument, so a percent sign in it is not taken as a format
    // again.
    msg_print("%s\n", text.text);
}

void msg_fatal(const char* format, ...) {
    Formatted text;
    va_list arguments;
    va_start(arguments, format);
    format_into(text, format, arguments);
    va_end(arguments);
    // Printed before the logs are closed, so that the message still reaches them.
    msg_print("\n\nError: %s\n\n", text.text);
    msg_close_logs();
    sys_exit(255);
}

void msg_end() {
    msg_print("End\n\n");
    msg_close_logs();
    sys_exit(0);
}

void msg_abort() {
    msg_print("\nAbort\n\n");
    msg_close_logs();
    sys_exit(255);
}

void msg_check_escape() {
    if (!kbd_hit()) return;
    // 27 is Escape; any other key read here is dropped.
    if (kbd_read() == 27) msg_abort();
}

void msg_close_logs() {
    dbg_close_logs();
}

void msg_banner(const char* title, const char* version, const char* date) {
    msg_print("%s v%s\n", title, version);
    msg_print("%s\n", rule);
    msg_print("A viewer for polygon models, made by the Varnetide team\n");
    msg_print("Release date   : %s (%s)\n", date, "386+/DOS");
    msg_print("%s\n", rule);
}

void show_usage() {
    std::string name;
    opt_program_name(name);
    msg_print("%s [options] filename\n\n", name.c_str());
    msg_print("%s\t-y        the file's Y axis is up (RAW: y and z swapped)\n", "raw");
    msg_print("%s\t-u        mesh file the other way up (STL Y-up, OBJ PLY glTF Z-up)\n", "mesh");
    msg_print("%s\t-v        run at  800x600x16 SVGA mode\n", "svga");
    msg_print("%s\t-S        run at 1024x768x16 SVGA mode\n", "svga");
    msg_print("%s\t-c        use color in side views\n", "view");
    msg_print("%s\t-f        come up with main view\n", "view");
    msg_print("%s\t-d [xyz]  main view from location (x,y,z)\n", "view");
    msg_print("%s\t-t        trace data as its being read in\n", "data");
}

void progress_start(std::uint64_t total) {
    // Percent per unit: a total of 2000 gives 0.05, so 500 done shows as 25%.
    progress.factor = 100.0f / static_cast<float>(total);
    progress.total = total;
    // No counter while logging, since route_console would copy every step into the log.
    if (!dbg_routing().log_on) msg_print("\r%3d%%", 0);
}

void progress_step(std::uint64_t done) {
    float scaled = static_cast<float>(done) * progress.factor;
    // An empty file gives an infinite factor; nothing sensible to show then.
    int percent = scaled >= 0 && scaled < 1e9f ? static_cast<int>(scaled) : 0;
    // A file that grew after its length was read would count past the end.
    if (percent > 100) percent = 100;
    // Prints only when the whole percent changes: of 2000, both 500 and 510 give 25, and the
    // second prints nothing.
    if (percent == progress.last_shown) return;
    progress.last_shown = static_cast<std::int16_t>(percent);
    if (!dbg_routing().log_on) msg_print("\r%3d%%\r", percent);
}

void progress_end() {
    // Four blanks cover the widest counter, "100%".
    if (!dbg_routing().log_on) msg_print("\r    \r");
}

void msg_reset() {
    progress = Progress{};
}

}  // namespace vt
