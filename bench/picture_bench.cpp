// The complete picture of a large model in the real window: what the loop,
// its key tests and the window's presents add to the drawing itself, and the
// time from the start of the program to the finished picture.
//
//   picture_bench make N file.3ds     writes a torus of N triangles in 16 meshes
//   picture_bench rounds R file       R interleaved rounds at 1024x768: the
//                                     slices alone, then whole passes
//   picture_bench once file           start-up, loading and the picture, then
//                                     "picture <ms>" (less the statistics pause)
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
#include "platform/platform.h"
#include "platform/real/video.h"
#include "shell/entry.h"
#include "tools/writers/writer_3ds.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A torus (radii 3 and 1) of about count triangles, in 16 bands of one mesh each.
bool write_torus(long count, const char* path) {
    constexpr int meshes = 16;
    const long quads_per_mesh = std::max(1L, count / 2 / meshes);
    const int around = 250;  // along the tube's small circle
    const int along = static_cast<int>(std::max(1L, quads_per_mesh / around));
    Model3ds model;
    for (int m = 0; m < meshes; ++m) {
        Object3ds object;
        object.name = "band" + std::to_string(m);
        Mesh3ds mesh;
        for (int i = 0; i <= along; ++i) {
            const double u = 2 * M_PI * (m * along + i) / (meshes * along);
            for (int j = 0; j <= around; ++j) {
                const double v = 2 * M_PI * j / around;
                const double r = 3 + std::cos(v);
                mesh.vertices.push_back({static_cast<float>(r * std::cos(u)),
                                         static_cast<float>(r * std::sin(u)),
                                         static_cast<float>(std::sin(v))});
            }
        }
        const int stride = around + 1;
        for (int i = 0; i < along; ++i)
            for (int j = 0; j < around; ++j) {
                const auto a = static_cast<std::uint16_t>(i * stride + j);
                const auto b = static_cast<std::uint16_t>(a + stride);
                mesh.faces.push_back({a, b, static_cast<std::uint16_t>(b + 1), 7});
                mesh.faces.push_back(
                    {a, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(a + 1), 7});
            }
        object.meshes.push_back(std::move(mesh));
        model.objects.push_back(std::move(object));
    }
    const Image3ds image = write_3ds_image(model);
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool good =
        std::fwrite(image.bytes.data(), 1, image.bytes.size(), file) == image.bytes.size();
    return std::fclose(file) == 0 && good;
}

// The program's start-up up to the open graphics mode and the panes set up.
void start(const char* path, bool large_screen) {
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
// last pass's key test need not show it.
double whole_passes() {
    view_flags().redraw_stage = 0;
    const Clock::time_point begin = Clock::now();
    while (view_flags().redraw_stage != redraw_done) {
        key_poll();
        redraw_step();
        execute_command();
    }
    do
        kbd_hit();
    while (video_refresh_pending());
    return milliseconds_since(begin);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int rounds(int count, const char* path) {
    start(path, true);
    std::vector<double> slices, passes, ratios;
    for (int round = 0; round < count; ++round) {
        const double s = slices_only();
        const double p = whole_passes();
        slices.push_back(s);
        passes.push_back(p);
        ratios.push_back(p / s);
        std::printf("round %d: slices %.1f ms, passes %.1f ms, ratio %.3f\n", round + 1, s, p,
                    p / s);
    }
    std::printf("median: slices %.1f ms, passes %.1f ms, median ratio %.3f\n", median(slices),
                median(passes), median(ratios));
    return 0;
}

int once(const char* path, Clock::time_point begin) {
    start(path, true);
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
    if (argc == 4 && std::strcmp(argv[1], "rounds") == 0)
        return vt::rounds(std::max(1, std::atoi(argv[2])), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "once") == 0) return vt::once(argv[2], begin);
    std::fprintf(stderr, "usage: picture_bench make N file.3ds | rounds R file | once file\n");
    return 2;
}
