// Number reading on the lines of the three RAW shapes (bench/raw_shapes.h):
// our reader against fast_float's own conversion of the same numbers.
//
// Each shape gives 100,000 lines (900,000 numbers), held in memory as the
// RAW reader sees them (each line ended by a terminator, the next lines
// behind it). Four readers go over them:
//   ours        scan_floats_padded over each line, as the RAW reader calls it;
//   single      a chain of scan_float calls over each line: our reading
//               number by number, as on processors without AVX2;
//   fast_float  fast_float::from_chars over each number, its bounds found
//               beforehand: the conversion alone, with nothing to skip and no
//               rules of its own;
//   strtof      a chain of strtof calls over each line, for scale.
// The passes run in rounds, one pass of each reader over each shape a
// round, in an order turned by one every round. The figures are the median
// time of a number, and the median over the rounds of each round's own
// ratio of our time to fast_float's, which a machine whose speed drifts (a
// shared one) spoils least.
//
// Run by hand: build with -DVARNETIDE_BENCH=ON, then
// build-bench/bench/number_bench [rounds] (21 unless told).
#include <fast_float/fast_float.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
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

// What each pass adds up, so that no reading is left out.
volatile float sink;

void ours(const Sample& sample) {
    const char* const text = sample.text.data();
    float values[9];
    float sum = 0;
    for (long i = 0; i < sample_lines; ++i) {
        scan_floats_padded(text + sample.line_start[i], text + sample.line_start[i + 1] - 1, values,
                           9);
        sum += values[0] + values[8];
    }
    sink = sum;
}

void single(const Sample& sample) {
    const char* const text = sample.text.data();
    float sum = 0;
    for (long i = 0; i < sample_lines; ++i) {
        const char* p = text + sample.line_start[i];
        const char* const end = text + sample.line_start[i + 1] - 1;
        for (int n = 0; n < 9; ++n) {
            float value = 0;
            p = scan_float(p, end, value);
            sum += value;
        }
    }
    sink = sum;
}

void fast_float_alone(const Sample& sample) {
    const char* const text = sample.text.data();
    float sum = 0;
    for (std::size_t i = 0; i < sample.word_start.size(); ++i) {
        float value;
        fast_float::from_chars(text + sample.word_start[i], text + sample.word_end[i], value);
        sum += value;
    }
    sink = sum;
}

void c_library(const Sample& sample) {
    const char* const text = sample.text.data();
    float sum = 0;
    for (long i = 0; i < sample_lines; ++i) {
        const char* p = text + sample.line_start[i];
        for (int n = 0; n < 9; ++n) {
            char* end;
            sum += std::strtof(p, &end);
            p = end;
        }
    }
    sink = sum;
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const char* const shape_names[] = {"grid", "ring", "random"};
    const Sample samples[] = {make_sample(RawShape::grid), make_sample(RawShape::ring),
                              make_sample(RawShape::random)};
    struct Reader {
        const char* name;
        void (*pass)(const Sample&);
    };
    const Reader readers[] = {{"ours", ours},
                              {"fast_float", fast_float_alone},
                              {"strtof", c_library},
                              {"single", single}};
    constexpr int shape_count = 3, reader_count = 4, count = shape_count * reader_count;
    std::vector<double> ns[count];  // per number, by shape and reader
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            const int c = (round + k) % count;
            const Sample& sample = samples[c / reader_count];
            const auto start = std::chrono::steady_clock::now();
            readers[c % reader_count].pass(sample);
            const auto end = std::chrono::steady_clock::now();
            ns[c].push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                            static_cast<double>(sample.word_start.size()));
        }
    }
    std::printf("%-8s %12s %12s %12s %12s %18s\n", "shape", "ours ns/num", "single", "fast_float",
                "strtof", "ours / fast_float");
    for (int s = 0; s < shape_count; ++s) {
        const std::vector<double>& own = ns[s * reader_count];
        const std::vector<double>& library = ns[s * reader_count + 1];
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(own[round] / library[round]);
        std::printf("%-8s %12.2f %12.2f %12.2f %12.2f %17.2fx\n", shape_names[s], median(own),
                    median(ns[s * reader_count + 3]), median(library),
                    median(ns[s * reader_count + 2]), median(ratios));
    }
    return 0;
}
