// The complete picture of a large model in the real window: what the loop,
// its key tests and the window's presents add to the drawing itself, and the
// time from the start of the program to the finished picture.
//
//   picture_bench make N file.3ds     writes a torus of N triangles in 16 meshes
//   picture_bench rounds R file       R interleaved rounds at 1024x768: the
//                                     slices alone, plain and shaded, on the
//                                     loop's thread alone and with the worker
//                                     threads, then whole passes, with the
//                                     longest pass (what a key waits at most)
//   picture_bench once file           start-up, loading and the picture, then
//                                     "picture <ms>" (less the statistics pause)
//
// "shaded" after the file: the whole passes and "once" draw the shaded view (F5).
// PICTURE_WORKERS=n sets the redraw's worker threads beside the loop for
// the slices with workers, the whole passes and "once" (as the program
// chooses when unset).
//
// Run under an X server (Xvfb) for the real window; without DISPLAY the SDL
// dummy driver stands in. Built with -DVARNETIDE_BENCH=ON (see README).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/layout.h"
#include "display/redraw.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "interaction/commands.h"
#include "interaction/keymap.h"
#include "model/store.h"
#include "platform/platform.h"
#include "platform/real/video.h"
#include "shell/entry.h"
#include "tools/writers/torus_3ds.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The redraw's worker threads: PICTURE_WORKERS, or otherwise as the
// program has them.
int bench_workers(int otherwise) {
    const char* given = std::getenv("PICTURE_WORKERS");
    return given != nullptr ? std::atoi(given) : otherwise;
}

// The program's start-up up to the open graphics mode and the panes set up.
void start(const char* path, bool large_screen, bool shaded) {
    static std::vector<std::string> words;
    words = {sys_program_path(), "-m", "1500000"};
    if (large_screen) words.push_back("-S");
    words.push_back(path);
    static std::vector<char*> list;
    list.clear();
    for (std::string& word : words)
        list.push_back(word.data());
    entry_prepare(static_cast<int>(list.size()), list.data());
    graphics_open();
    side_panes_setup();
    pane_setup(0);
    view_flags().shade = shaded ? 1 : 0;
    redraw_set_workers(bench_workers(redraw_default_workers()));
}

// The slices alone, from stage 0 to the complete picture.
double slices_only() {
    view_flags().redraw_stage = 0;
    const Clock::time_point begin = Clock::now();
    while (view_flags().redraw_stage != redraw_done)
        redraw_step();
    return milliseconds_since(begin);
}

// Whole passes of the loop: key test, slice, command, until the picture is
// complete, then key tests until it has been shown: the frame is shown at
// most once a tick and once every video_show_interval milliseconds, so the
// last pass's key test need not show it. The longest pass into longest.
double whole_passes(double* longest = nullptr) {
    view_flags().redraw_stage = 0;
    const Clock::time_point begin = Clock::now();
    double slowest = 0;
    while (view_flags().redraw_stage != redraw_done) {
        const Clock::time_point pass = Clock::now();
        key_poll();
        redraw_step();
        execute_command();
        slowest = std::max(slowest, milliseconds_since(pass));
    }
    do
        kbd_hit();
    while (video_refresh_pending());
    if (longest != nullptr) *longest = slowest;
    return milliseconds_since(begin);
}

long model_triangles() {
    return model_state().triangle_count + model_state().quad_count * 2;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// R rounds, each timing the slices alone plain and shaded with the loop
// drawing alone and with the workers, then whole passes; the medians and the
// fastest, and the rounds' own ratios, which a shared machine spoils least.
int rounds(int count, const char* path, bool shaded) {
    start(path, true, shaded);
    std::vector<double> plain, shade, passes, longest, alone_plain, alone_shade, speedup;
    const int workers = bench_workers(redraw_default_workers());
    for (int round = 0; round < count; ++round) {
        redraw_set_workers(0);
        view_flags().shade = 0;
        const double p = slices_only();
        view_flags().shade = 1;
        const double s = slices_only();
        alone_plain.push_back(p);
        alone_shade.push_back(s);
        redraw_set_workers(workers);
        view_flags().shade = 0;
        const double wp = slices_only();
        view_flags().shade = 1;
        const double ws = slices_only();
        view_flags().shade = shaded ? 1 : 0;
        double l = 0;
        const double w = whole_passes(&l);
        plain.push_back(wp);
        shade.push_back(ws);
        passes.push_back(w);
        longest.push_back(l);
        speedup.push_back(p / wp);
        std::printf(
            "round %d: slices plain %.1f ms, shaded %.1f ms; one thread %.1f ms and %.1f ms; "
            "passes %.1f ms, longest pass %.3f ms\n",
            round + 1, wp, ws, p, s, w, l);
    }
    const double triangles = static_cast<double>(std::max(1L, model_triangles()));
    auto fastest = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    std::printf("slices and passes with %d workers beside the loop\n", workers);
    std::printf(
        "one thread: plain median %.1f ms, fastest %.1f ms (%.1f ns a triangle); "
        "shaded median %.1f ms, fastest %.1f ms (%.1f ns a triangle)\n",
        median(alone_plain), fastest(alone_plain), fastest(alone_plain) * 1e6 / triangles,
        median(alone_shade), fastest(alone_shade), fastest(alone_shade) * 1e6 / triangles);
    std::printf("slices plain: median %.1f ms, fastest %.1f ms (%.1f ns a triangle)\n",
                median(plain), fastest(plain), fastest(plain) * 1e6 / triangles);
    std::printf("slices shaded: median %.1f ms, fastest %.1f ms (%.1f ns a triangle)\n",
                median(shade), fastest(shade), fastest(shade) * 1e6 / triangles);
    std::printf("plain, one thread / all: median ratio %.2f\n", median(speedup));
    std::printf("passes (%s): median %.1f ms, fastest %.1f ms, longest pass %.3f ms\n",
                shaded ? "shaded" : "plain", median(passes), fastest(passes), median(longest));
    return 0;
}

int once(const char* path, bool shaded, Clock::time_point begin) {
    start(path, true, shaded);
    whole_passes();
    // The statistics pause of a second is not the picture's.
    std::printf("picture %.1f\n", milliseconds_since(begin) - 1000.0);
    return 0;
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    const auto begin = vt::Clock::now();
    if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 0);
    vt::sys_start();
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return vt::write_torus(std::atol(argv[2]), argv[3]) ? 0 : 1;
    const bool shaded = std::strcmp(argv[argc - 1], "shaded") == 0;
    if ((argc == 4 || (argc == 5 && shaded)) && std::strcmp(argv[1], "rounds") == 0)
        return vt::rounds(std::max(1, std::atoi(argv[2])), argv[3], shaded);
    if ((argc == 3 || (argc == 4 && shaded)) && std::strcmp(argv[1], "once") == 0)
        return vt::once(argv[2], shaded, begin);
    std::fprintf(stderr,
                 "usage: picture_bench make N file.3ds | rounds R file [shaded] | once file "
                 "[shaded]\n");
    return 2;
}
