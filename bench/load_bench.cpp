// Load benchmark: this program's model loading against assimp's importer.
//
// At start four files are written into a temporary folder: the three RAW
// shapes of bench/raw_shapes.h (grid.raw, ring.raw, random.raw: a million
// triangles each, nine numbers a line) and grid.3ds, 1,000,000 faces in 16
// meshes of 31,626 vertices each. Each is loaded by our loader and by
// Assimp::Importer::ReadFile(path, 0) (no post-processing).
//
// Time: the wall time of one load; building the state before and tearing
// the model down after are outside the timed part. The loads run in rounds,
// one load of each contender a round, in an order turned by one every round;
// the figures are the median and the fastest time of each, and the median
// over the rounds of each round's own ratio, which a machine whose speed
// drifts (a shared one) spoils least. The rounds run twice: each load in a
// fresh child process, as a program run that loads one model meets its
// memory, then all loads in this process, where the memory that earlier
// loads gave back (the allocator keeps much of it) is at hand again.
// Peak memory: before the timed runs each loader runs once in a forked
// child, which returns its freed heap to the system (malloc_trim), resets its
// peak resident size to the present one (/proc/self/clear_refs) and reports
// through a pipe how far the load raised that peak (VmHWM after the load
// less VmHWM before it): the memory the load made resident, its own file
// buffers included.
//
// Run: build with -DVARNETIDE_BENCH=ON, then build/bench/load_bench [rounds
// [name]] (15 rounds unless told; only the contenders whose names begin with
// name when one is given, such as ring or random.raw/ours).
// LOAD_BENCH_TRACE=1 prints every load's time.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/scene.h>
#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/load_files.h"
#include "model/read_3ds.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "platform/test/test_backend.h"
#include "shell/debug.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"
#include "shell/options.h"
#include "tools/writers/writer_3ds.h"

namespace vt {
namespace {

constexpr std::uint32_t memory_for_bench = 0xC0000000u;

std::filesystem::path folder;

// Every module the load touches back at its start; a memory limit that
// the model fits in.
void ours_reset() {
    test_backend_reset();
    test_clock_set(0, 1000);
    program_reset();
    memory_set_limit(memory_for_bench);
    file_buffer_take();
}

// One load by our loader; the number of model triangles it built.
long ours_load(const std::string& path) {
    std::string model_path = path;
    load_model(model_path);
    return model_state().polygon_count - 6;
}

long assimp_triangles(const aiScene* scene) {
    if (scene == nullptr) return -1;
    long faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        faces += scene->mMeshes[m]->mNumFaces;
    return faces;
}

long assimp_load(Assimp::Importer& importer, const std::string& path) {
    return assimp_triangles(importer.ReadFile(path, 0));
}

using Pair = std::array<double, 2>;

// What work returns, worked out in a forked child; false when the child fails.
bool run_in_child(const std::function<Pair()>& work, Pair& result) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const Pair out = work();
        ssize_t written = write(channel[1], out.data(), sizeof out);
        _exit(written == sizeof out ? 0 : 1);
    }
    close(channel[1]);
    ssize_t got = read(channel[0], result.data(), sizeof result);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == sizeof result && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The growth of the peak resident size, in KiB, while the code runs once in
// a forked child; -1 when the child fails. The child returns its freed heap
// to the system and resets its peak to the resident size before the load.
long peak_growth_kib(const std::function<long()>& load, long& triangles) {
    Pair result;
    const bool ran = run_in_child(
        [&] {
            malloc_trim(0);
            std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
            bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
            if (clear != nullptr && std::fclose(clear) != 0) reset = false;
            long before = status_kib("VmHWM");
            long built = load();
            long after = status_kib("VmHWM");
            return Pair{reset && before >= 0 ? static_cast<double>(after - before) : -1.0,
                        static_cast<double>(built)};
        },
        result);
    if (!ran) return -1;
    triangles = static_cast<long>(result[1]);
    return static_cast<long>(result[0]);
}

struct Contender {
    const char* name;
    const std::string* path;
    bool ours;
    long peak_kib = -1;  // measured before the timed rounds
    long triangles = 0;
};

long contender_load(const Contender& contender) {
    if (contender.ours) {
        ours_reset();
        return ours_load(*contender.path);
    }
    Assimp::Importer importer;
    return assimp_load(importer, *contender.path);
}

// One timed load, in milliseconds of wall time; setting up before and tearing
// down after are not timed.
double timed_load(const Contender& contender) {
    using Clock = std::chrono::steady_clock;
    long built = 0;
    Clock::time_point start, end;
    if (contender.ours) {
        ours_reset();
        start = Clock::now();
        built = ours_load(*contender.path);
        end = Clock::now();
        ours_reset();
    } else {
        auto importer = std::make_unique<Assimp::Importer>();
        start = Clock::now();
        built = assimp_load(*importer, *contender.path);
        end = Clock::now();
    }
    if (built != contender.triangles) {
        std::fprintf(stderr, "%s built %ld triangles instead of %ld\n", contender.name, built,
                     contender.triangles);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The same in a forked child, which starts with none of the memory that
// earlier loads of this process gave back: as a program run that loads one
// model. -1 when the child fails.
double timed_load_fresh(const Contender& contender) {
    Pair result;
    if (!run_in_child([&] { return Pair{timed_load(contender), 0}; }, result)) return -1;
    return result[0];
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";  // contenders whose name begins so
    char pattern[] = "/tmp/varnetide-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;

    // The files, and the numbers each holds (for the time per number).
    struct Sample {
        const char* name;
        bool (*write)(const std::string&);
        double numbers;
        std::string path;
    };
    static Sample samples[] = {
        {"grid.raw", write_grid, 9e6, ""},
        {"ring.raw", write_ring, 9e6, ""},
        {"random.raw", write_random, 9e6, ""},
        {"grid.3ds", write_tds, 0, ""},
    };
    for (Sample& sample : samples) {
        sample.path = (folder / sample.name).string();
        if (!sample.write(sample.path)) return 1;
        std::printf("%-11s %10ju bytes\n", sample.name,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(sample.path)));
    }

    static Contender contenders[] = {
        {"grid.raw/ours", &samples[0].path, true},   {"grid.raw/assimp", &samples[0].path, false},
        {"ring.raw/ours", &samples[1].path, true},   {"ring.raw/assimp", &samples[1].path, false},
        {"random.raw/ours", &samples[2].path, true}, {"random.raw/assimp", &samples[2].path, false},
        {"grid.3ds/ours", &samples[3].path, true},   {"grid.3ds/assimp", &samples[3].path, false},
    };
    constexpr int count = static_cast<int>(std::size(contenders));
    auto chosen = [&](int c) { return std::string(contenders[c].name).rfind(only, 0) == 0; };
    for (int c = 0; c < count; ++c) {
        if (!chosen(c)) continue;
        Contender& contender = contenders[c];
        contender.peak_kib =
            peak_growth_kib([&] { return contender_load(contender); }, contender.triangles);
    }
    // Rounds of one load each, in an order turned by one every round, so that
    // a machine that speeds up or slows down weighs on all alike: first each
    // load in a fresh child process, then all in this one, where the memory
    // that earlier loads gave back is at hand again.
    for (bool fresh : {true, false}) {
        std::vector<double> times[count];
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < count; ++k) {
                const int c = (round + k) % count;
                if (!chosen(c)) {
                    times[c].push_back(1);
                    continue;
                }
                const double milliseconds =
                    fresh ? timed_load_fresh(contenders[c]) : timed_load(contenders[c]);
                if (milliseconds < 0) return 1;
                times[c].push_back(milliseconds);
                if (std::getenv("LOAD_BENCH_TRACE")) {
                    std::printf("%s %.1f\n", contenders[c].name, milliseconds);
                }
            }
        }
        std::printf("\n%s\n%-20s %10s %10s %10s %12s %10s\n",
                    fresh ? "Each load in a fresh process:" : "All loads in one process:", "load",
                    "median ms", "min ms", "peak MiB", "triangles", "ns/number");
        for (int c = 0; c < count; ++c) {
            if (!chosen(c)) continue;
            const double numbers = samples[c / 2].numbers;
            std::printf("%-20s %10.1f %10.1f %10.1f %12ld", contenders[c].name, median(times[c]),
                        *std::min_element(times[c].begin(), times[c].end()),
                        static_cast<double>(contenders[c].peak_kib) / 1024.0,
                        contenders[c].triangles);
            if (numbers > 0) std::printf(" %10.1f", median(times[c]) * 1e6 / numbers);
            std::printf("\n");
        }
        // Each round's own ratio, then the median of those.
        for (int own = 0; own < count; own += 2) {
            const int other = own + 1;
            if (contenders[own].peak_kib < 0 || contenders[other].peak_kib < 0) continue;
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round)
                ratios.push_back(times[other][round] / times[own][round]);
            std::printf(
                "%s: %.2fx as fast as assimp (median of %d rounds' ratios), %.2fx its "
                "peak memory\n",
                contenders[own].name, median(ratios), rounds,
                static_cast<double>(contenders[own].peak_kib) /
                    static_cast<double>(contenders[other].peak_kib));
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
