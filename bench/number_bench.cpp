// Number reading on the lines of the three RAW shapes (bench/raw_shapes.h):
// our reader against fast_float's own conversion of the same numbers.
//
// Each shape gives 100,000 lines (900,000 numbers), held in memory. For
// every shape:
//   ours/<shape>       scan_floats_padded over each line, as the RAW reader
//                      calls it;
//   fast_float_alone/<shape> fast_float::from_chars over each number, its bounds
//                      found beforehand: the conversion alone, with nothing
//                      to skip and no rules of its own;
//   c_library/<shape>  a chain of strtof calls over each line, for scale.
// per_number is the time of one number.
//
// Run by hand: build with -DVARNETIDE_BENCH=ON, then build-bench/bench/number_bench.
#include <benchmark/benchmark.h>

#include <fast_float/fast_float.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/raw_shapes.h"
#include "shell/number.h"

namespace vt {
namespace {

constexpr long sample_lines = 100000;

struct Sample {
    std::string text;                     // the lines, each ended by a terminator
    std::vector<std::size_t> line_start;  // where each line begins, and the end
    std::vector<std::size_t> word_start;  // where each number begins and ends
    std::vector<std::size_t> word_end;
};

Sample make_sample(RawShape shape) {
    Sample sample;
    RawShapeWriter writer = raw_shape_start(shape);
    char line[256];
    for (long i = 0; i < sample_lines; ++i) {
        sample.line_start.push_back(sample.text.size());
        // As the RAW reader reads a line: its feed turned into a terminator,
        // the next lines behind it.
        char* const end = raw_shape_line(writer, i, line);
        end[-1] = '\0';
        sample.text.append(line, end);
    }
    sample.line_start.push_back(sample.text.size());
    sample.text.append(number_padding, '\0');
    for (std::size_t i = 0; i < sample.line_start.back();) {
        if (sample.text[i] == ' ' || sample.text[i] == '\0') {
            ++i;
            continue;
        }
        sample.word_start.push_back(i);
        while (sample.text[i] != ' ' && sample.text[i] != '\0')
            ++i;
        sample.word_end.push_back(i);
    }
    return sample;
}

const Sample& sample_of(RawShape shape) {
    static const Sample samples[] = {make_sample(RawShape::grid), make_sample(RawShape::ring),
                                     make_sample(RawShape::random)};
    return samples[static_cast<int>(shape)];
}

void count_numbers(benchmark::State& state, const Sample& sample) {
    state.counters["per_number"] = benchmark::Counter(
        static_cast<double>(sample.word_start.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ours(benchmark::State& state, RawShape shape) {
    const Sample& sample = sample_of(shape);
    const char* const text = sample.text.data();
    float values[9];
    for (auto _ : state) {
        for (long i = 0; i < sample_lines; ++i) {
            const char* end = scan_floats_padded(text + sample.line_start[i],
                                                 text + sample.line_start[i + 1] - 1, values, 9);
            benchmark::DoNotOptimize(end);
            benchmark::DoNotOptimize(values);
        }
    }
    count_numbers(state, sample);
}

void fast_float_alone(benchmark::State& state, RawShape shape) {
    const Sample& sample = sample_of(shape);
    const char* const text = sample.text.data();
    const std::size_t count = sample.word_start.size();
    float value;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            auto result = fast_float::from_chars(text + sample.word_start[i],
                                                 text + sample.word_end[i], value);
            benchmark::DoNotOptimize(result);
            benchmark::DoNotOptimize(value);
        }
    }
    count_numbers(state, sample);
}

void c_library(benchmark::State& state, RawShape shape) {
    const Sample& sample = sample_of(shape);
    const char* const text = sample.text.data();
    float values[9];
    for (auto _ : state) {
        for (long i = 0; i < sample_lines; ++i) {
            const char* p = text + sample.line_start[i];
            for (int n = 0; n < 9; ++n) {
                char* end;
                values[n] = std::strtof(p, &end);
                p = end;
            }
            benchmark::DoNotOptimize(p);
            benchmark::DoNotOptimize(values);
        }
    }
    count_numbers(state, sample);
}

BENCHMARK_CAPTURE(ours, grid, RawShape::grid);
BENCHMARK_CAPTURE(fast_float_alone, grid, RawShape::grid);
BENCHMARK_CAPTURE(c_library, grid, RawShape::grid);
BENCHMARK_CAPTURE(ours, ring, RawShape::ring);
BENCHMARK_CAPTURE(fast_float_alone, ring, RawShape::ring);
BENCHMARK_CAPTURE(c_library, ring, RawShape::ring);
BENCHMARK_CAPTURE(ours, random, RawShape::random);
BENCHMARK_CAPTURE(fast_float_alone, random, RawShape::random);
BENCHMARK_CAPTURE(c_library, random, RawShape::random);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
