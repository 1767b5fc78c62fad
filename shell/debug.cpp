// Debug output, routing, the floating-point test and the pause.
#include "shell/debug.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"
#include "shell/messages.h"
#include "shell/options.h"
#include "shell/shell_local.h"

namespace vt {

namespace {

// Shared by every function here and read elsewhere through dbg_routing. A stream pointer is null
// while its file is not open.
Routing routing;

// Whether the pause is left out (a picture written to a file waits for nobody).
bool pause_skipped = false;

const char* const log_name = "debug.tmp";

// Copies the bytes with memcpy, since reading a float through an integer pointer is undefined.
// 1.0f gives 0x3f800000.
std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Keeps the compiler from folding the test's divisions at build time.
volatile float fpe_zero = 0.0f;

}  // namespace

const Routing& dbg_routing() {
    return routing;
}

void dbg_setup() {
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("J", present, argument);
    if (present) routing.log_on = 1;
    opt_lookup("x", present, argument);
    opt_lookup("0", present, argument);
    if (present) routing.quiet = 1;
    opt_lookup("1", present, argument);
    opt_lookup("2", present, argument);
    opt_lookup("o", present, argument);
    if (present) {
        File* out = file_open(argument.c_str(), "w");
        if (out == nullptr) msg_fatal("Can't open file (%s) for output", argument.c_str());
        routing.out_stream = out;
        routing.out_name = argument;
        // Set only once the stream is open, so text is never routed to a null out_stream.
        routing.to_file = 1;
    }
    // Looked up last because fpe_test does not return and its table must already follow the
    // routing chosen above.
    opt_lookup("F", present, argument);
    if (present) fpe_test();
}

void dbg_print(const char* format, ...) {
    // A log that cannot be opened is given up once: the text is dropped.
    if (routing.log_on && routing.log_stream == nullptr && !routing.log_failed) {
        routing.log_stream = file_open(log_name, "at");
        if (routing.log_stream == nullptr) routing.log_failed = 1;
    }
    Formatted text;
    va_list arguments;
    va_start(arguments, format);
    format_into(text, format, arguments);
    va_end(arguments);
    // The log takes the text alone: even when it could not be opened, nothing falls through to the
    // -o file or the screen.
    if (routing.log_on) {
        if (routing.log_stream != nullptr) file_write(routing.log_stream, text.text, text.length);
        return;
    }
    if (routing.to_file) {
        file_write(routing.out_stream, text.text, text.length);
        return;
    }
    // Tested after to_file, which is how -o wins over -0.
    if (routing.quiet) return;
    con_write(text.text, text.length);
}

void fpe_test() {
    const char* const rule = "---------------------------------------------------------";
    dbg_print("\nFloating point exception test\n");
    dbg_print("%s\n\n", rule);

    float plus = 1e30f / fpe_zero;
    dbg_print("[+Infinity] %g = (%g / %g)", plus, 1e30, 0.0);
    dbg_print(" = [0x%lx]\n", static_cast<unsigned long>(bits_of(plus)));
    float minus = -1e30f / fpe_zero;
    dbg_print("[-Infinity] %g = (%g / %g)", minus, -1e30, 0.0);
    dbg_print(" = [0x%lx]\n\n", static_cast<unsigned long>(bits_of(minus)));

    volatile double big = 1e30;
    // 1e60 still fits a double, so %g prints 1e+60; only the narrowing to float below overflows,
    // giving the bits of infinity, 0x7f800000.
    double over = big * big;
    dbg_print("[Overflow ] %g = (%g x %g)", over, 1e30, 1e30);
    dbg_print(" = [0x%lx]\n", static_cast<unsigned long>(bits_of(static_cast<float>(over))));
    volatile double small = 1e-30;
    // Likewise 1e-60 is an ordinary double but lies below the smallest float, so its float bits
    // are 0.
    double under = small * small;
    dbg_print("[Underflow] %g = (%g x %g)", under, 1e-30, 1e-30);
    dbg_print(" = [0x%lx]\n\n", static_cast<unsigned long>(bits_of(static_cast<float>(under))));

    volatile double minus_one = -1.0;
    double root = std::sqrt(minus_one);
    // Negation flips only the sign bit of the NaN. Where sqrt(-1) yields a NaN with that bit set,
    // as on x86, this one prints 0x7fc00000 and the plain one 0xffc00000.
    float negated = static_cast<float>(-root);
    dbg_print("[+No numb.] %g = (-sqrt(%g))", negated, -1.0);
    dbg_print(" = [0x%lx]\n", static_cast<unsigned long>(bits_of(negated)));
    float plain = static_cast<float>(root);
    dbg_print("[-No numb.] %g = (sqrt(%g))", plain, -1.0);
    dbg_print(" = [0x%lx]\n", static_cast<unsigned long>(bits_of(plain)));
    dbg_print("\n");
    msg_end();
}

void wait_seconds(std::uint16_t seconds) {
    if (pause_skipped) return;
    std::uint32_t start = clock_hundredths();
    for (;;) {
        // The unsigned difference stays right when the clock wraps: from 4294967286 to 90 is 100
        // hundredths. The test is strict, so a wait of 1 second ends at 101, not 100.
        float passed = static_cast<float>(clock_hundredths() - start) / 100.0f;
        if (passed > static_cast<float>(seconds)) return;
        clock_nap();
    }
}

// Can be called repeatedly, as closed streams are nulled. If log_on is still set, the next
// dbg_print reopens the log and appends.
void dbg_close_logs() {
    if (routing.to_file && routing.out_stream != nullptr) {
        const int error = file_close(routing.out_stream);
        routing.out_stream = nullptr;
        routing.to_file = 0;
        // The text meant for the file is lost: the user learns of it at least.
        if (error != 0) {
            const std::string note = "Console text could not all be written to " +
                                     routing.out_name + ": " + std::strerror(error) + "\n";
            con_note(note.data(), note.size());
        }
    }
    if (routing.log_stream != nullptr) {
        file_close(routing.log_stream);
        routing.log_stream = nullptr;
    }
}

void dbg_skip_pause(bool skip) {
    pause_skipped = skip;
}

void dbg_reset() {
    // Must come before the assignment, which would otherwise lose the open streams.
    dbg_close_logs();
    routing = Routing{};
    pause_skipped = false;
}

}  // namespace vt
