// The side views' first drawing and the keyboard while the main view draws,
// on a large model over the test backend (no window): the side pictures drawn
// in one go, and as the program draws them, a slice a pass: the time from the
// model built to the first key test and to the three side pictures drawn, and
// the longest gap between two key tests while they and the main view draw.
//
//   side_bench make N file.stl   writes a binary STL torus of N triangles in
//                                mesh order (30000000: 1.5 GB)
//   side_bench R file            R rounds of both, the medians and the fastest
//
// Built with -DVARNETIDE_BENCH=ON (see README).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "interaction/commands.h"
#include "interaction/keymap.h"
#include "model/store.h"
#include "platform/platform.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A torus of about count triangles, two a quad of a grid four times as long
// around as across, written triangle by triangle as exporters do.
bool write_stl_torus(const char* path, long count) {
    const long rows = std::max(2L, static_cast<long>(std::sqrt(count / 8.0)));
    const long columns = std::max(2L, count / (2 * rows));
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    char head[80] = "torus";
    std::fwrite(head, 1, sizeof head, file);
    const auto triangles = static_cast<std::uint32_t>(2 * rows * columns);
    std::fwrite(&triangles, 4, 1, file);
    const auto point = [&](long i, long j, float* out) {
        const double u = 2 * M_PI * static_cast<double>(i % rows) / static_cast<double>(rows);
        const double v = 2 * M_PI * static_cast<double>(j % columns) / static_cast<double>(columns);
        out[0] = static_cast<float>((200 + 60 * std::cos(u)) * std::cos(v));
        out[1] = static_cast<float>((200 + 60 * std::cos(u)) * std::sin(v));
        out[2] = static_cast<float>(60 * std::sin(u));
    };
    std::vector<char> buffer;
    buffer.reserve(50 * 4096);
    for (long j = 0; j < columns; ++j) {
        for (long i = 0; i < rows; ++i) {
            for (int half = 0; half < 2; ++half) {
                float record[12] = {};
                point(i, j, record + 3);
                point(i + 1, j + half, record + 6);
                point(i + 1 - half, j + 1, record + 9);
                const char* bytes = reinterpret_cast<const char*>(record);
                buffer.insert(buffer.end(), bytes, bytes + sizeof record);
                buffer.insert(buffer.end(), 2, '\0');
            }
            if (buffer.size() >= 50 * 4000) {
                std::fwrite(buffer.data(), 1, buffer.size(), file);
                buffer.clear();
            }
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), file);
    return std::fclose(file) == 0;
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

int rounds(int count, const char* path) {
    test_backend_reset();
    program_reset();
    std::vector<std::string> words = {"/bench/varnetide", path};
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    const Clock::time_point begin = Clock::now();
    entry_prepare(static_cast<int>(list.size()), list.data());
    const double load = milliseconds_since(begin);
    graphics_open();
    const long triangles = model_state().triangle_count + 2 * model_state().quad_count;
    std::vector<double> one_go, first_poll, sides, side_gap, passes, main_gap;
    for (int round = 0; round < count; ++round) {
        // The side pictures in one go, as before the loop's first key test.
        const Clock::time_point whole = Clock::now();
        side_panes_setup();
        one_go.push_back(milliseconds_since(whole));
        // As the program: the set-up, then passes that draw the side pictures
        // a slice at a time, then the main view, a key test each pass.
        const Clock::time_point built = Clock::now();
        side_panes_start();
        pane_setup(0);
        double first = -1, sides_done = -1, gap_sides = 0, gap_main = 0;
        Clock::time_point last_poll = Clock::now();
        while (view_flags().redraw_stage != redraw_done) {
            key_poll();
            const Clock::time_point now = Clock::now();
            if (first < 0) first = milliseconds_since(built);
            const double gap = std::chrono::duration<double, std::milli>(now - last_poll).count();
            double& longest = sides_done < 0 ? gap_sides : gap_main;
            longest = std::max(longest, gap);
            last_poll = now;
            redraw_step();
            execute_command();
            if (sides_done < 0 && !side_panes_pending()) sides_done = milliseconds_since(built);
        }
        const double all = milliseconds_since(built);
        first_poll.push_back(first);
        sides.push_back(sides_done);
        side_gap.push_back(gap_sides);
        passes.push_back(all - sides_done);
        main_gap.push_back(gap_main);
        std::printf(
            "round %d: side pictures in one go %.0f ms; in passes: first key test %.3f ms, "
            "side pictures %.0f ms (longest gap %.3f ms), main view %.0f ms (longest gap "
            "%.3f ms)\n",
            round + 1, one_go.back(), first, sides_done, gap_sides, passes.back(), gap_main);
        std::fflush(stdout);
    }
    std::printf("%s: %ld triangles, loaded in %.0f ms\n", path, triangles, load);
    std::printf("side pictures in one go: median %.0f ms, fastest %.0f ms\n", median(one_go),
                fastest(one_go));
    std::printf(
        "in passes: first key test median %.3f ms; side pictures median %.0f ms, "
        "fastest %.0f ms, longest gap between key tests median %.3f ms\n",
        median(first_poll), median(sides), fastest(sides), median(side_gap));
    std::printf("main view: median %.0f ms; longest gap between key tests median %.3f ms\n",
                median(passes), median(main_gap));
    graphics_close();
    return 0;
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return vt::write_stl_torus(argv[3], std::atol(argv[2])) ? 0 : 1;
    if (argc == 3 && std::atoi(argv[1]) > 0) return vt::rounds(std::atoi(argv[1]), argv[2]);
    std::fprintf(stderr, "usage: side_bench make N file.stl | side_bench R file\n");
    return 2;
}
