// Loading speed of the text and binary readers on generated models.
//
// Run by hand: cmake -S . -B build-bench -DVARNETIDE_BENCH=ON
//   && cmake --build build-bench -j && build-bench/bench/format_bench
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <string>

#include "model/fields.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/platform.h"
#include "platform/test/test_backend.h"
#include "shell/debug.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"
#include "shell/options.h"
#include "tools/writers/model_writers.h"

namespace vt {
namespace {

// A wavy grid of quadrilaterals: side × side faces in one object.
WriterModel grid(int side) {
    WriterObject object;
    object.index = 3;
    // Vertices go in with k running fastest, so vertex (i, k) has the 0-based place i * (side + 1)
    // + k. The numbering lambda below relies on this order.
    for (int i = 0; i <= side; ++i)
        for (int k = 0; k <= side; ++k)
            object.vertices.push_back(Vec3{i * 0.013f, k * 0.017f, std::sin(i * 0.1f) * 0.31f});
    for (int i = 0; i < side; ++i) {
        for (int k = 0; k < side; ++k) {
            // The 1-based number of vertex (a, b). Numbers are 16 bits wide, so side may be at
            // most 254; the side of 180 used here ends at 180 * 181 + 180 + 1 = 32761.
            auto n = [&](int a, int b) {
                return static_cast<std::uint16_t>(a * (side + 1) + b + 1);
            };
            object.faces.push_back(
                WriterFace{{n(i, k), n(i + 1, k), n(i + 1, k + 1), n(i, k + 1)}});
        }
    }
    return WriterModel{{object}};
}

// The process id in the name keeps two benchmark processes from writing over each other's files.
// The caller owns the file; run() removes it.
std::string save(const std::string& name, const void* data, std::size_t size) {
    std::string path = "/tmp/vt_bench_" + std::to_string(getpid()) + "_" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    return path;
}

// Puts the program back to its starting state before the load, so that no iteration meets the
// model of the one before. These resets run inside the timed loop and count towards its time.
void load_once(const std::string& path) {
    test_backend_reset();
    test_clock_set(0, 1000);
    program_reset();
    memory_set_limit(1u << 30);
    file_buffer_take();
    // load_model() gets a copy, so the path stays the same for the next iteration.
    std::string name = path;
    try {
        // A SysExit thrown during the load ends this load only; the benchmark process goes on.
        load_model(name);
    } catch (const SysExit&) {
    }
}

// Removes the file at the end, so each call needs a newly saved one. The callers generate and save
// it before the loop, where it is not timed.
void run(benchmark::State& state, const std::string& path, std::size_t bytes) {
    for (auto _ : state)
        load_once(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Read after the loop, so this is the count the last load left in the model state.
    state.counters["polygons"] = model_state().polygon_count;
    std::remove(path.c_str());
}

void load_raw(benchmark::State& state) {
    // A grid of 180 × 180 quadrilaterals: 64800 RAW triangles.
    const std::string text = write_raw(grid(180));
    run(state, save("grid.raw", text.data(), text.size()), text.size());
}

void load_pol(benchmark::State& state) {
    const Bytes image = write_pol(grid(180), ByteOrder::little);
    run(state, save("grid.pol", image.data(), image.size()), image.size());
}

void load_ray(benchmark::State& state) {
    const std::string text = write_ray(grid(180));
    run(state, save("grid.ray", text.data(), text.size()), text.size());
}

BENCHMARK(load_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(load_ray)->Unit(benchmark::kMillisecond);
BENCHMARK(load_pol)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
