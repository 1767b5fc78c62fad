// Number reading on RAW triangle lines: a whole line in one call against a
// chain of single-number calls.
//
// The lines are those of the load benchmark's grid: nine numbers of up to six
// significant digits. Each line is stored with the readable bytes the line
// reader guarantees behind it.
//
// Run by hand: build with -DVARNETIDE_BENCH=ON, then build-bench/bench/number_bench.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "shell/number.h"

namespace vt {
namespace {

constexpr std::size_t line_room = 160;  // a line, its terminator and the bytes behind it
constexpr int line_count = 10000;

std::vector<char> make_lines() {
    std::vector<char> lines(line_room * line_count, '7');
    for (int i = 0; i < line_count; ++i) {
        char* out = &lines[i * line_room];
        for (int k = 0; k < 9; ++k) {
            const float x = static_cast<float>(i % 500 + k % 2);
            const float value = k % 3 == 2 ? 10.0f * std::sin(x * 0.05f) * std::cos(i * 0.07f)
                                           : x + static_cast<float>(k / 3);
            out = std::to_chars(out, out + 20, value, std::chars_format::general, 6).ptr;
            *out++ = k < 8 ? ' ' : '\0';
        }
    }
    return lines;
}

void line_at_once(benchmark::State& state) {
    const std::vector<char> lines = make_lines();
    float values[9];
    for (auto _ : state) {
        for (int i = 0; i < line_count; ++i)
            benchmark::DoNotOptimize(scan_floats_padded(&lines[i * line_room], values, 9));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * line_count * 9);
}

void number_by_number(benchmark::State& state) {
    const std::vector<char> lines = make_lines();
    float values[9];
    for (auto _ : state) {
        for (int i = 0; i < line_count; ++i) {
            const char* text = &lines[i * line_room];
            for (int k = 0; k < 9 && text != nullptr; ++k)
                text = scan_float_padded(text, values[k]);
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * line_count * 9);
}

BENCHMARK(line_at_once);
BENCHMARK(number_by_number);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
