// Load benchmark: this program's model loading against assimp's importer.
//
// At start two files are written into a temporary folder: a RAW file of
// 1,000,000 triangles (nine numbers a line) and a 3DS file of 1,000,000
// faces in 16 meshes of 31,626 vertices each. Each is then loaded by our
// loader and by Assimp::Importer::ReadFile(path, 0) (no post-processing),
// side by side in this process.
//
// Time: Google Benchmark's wall time of one load; building the state before
// and tearing the model down after are outside the timed part. Our load is
// load_model, statistics included; it runs on the test backend, whose clock
// is set so that the one-second pause after the statistics ends at once.
//
// Peak memory: before the timed runs each loader runs once in a forked
// child, which returns its freed heap to the system (malloc_trim), resets its
// peak resident size to the present one (/proc/self/clear_refs) and reports
// through a pipe how far the load raised that peak (VmHWM after the load
// less VmHWM before it): the memory the load made resident, its own file
// buffers included.
//
// Run: build with -DVARNETIDE_BENCH=ON, then build/bench/load_bench.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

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

constexpr int raw_columns = 500;  // 500 × 1000 quads, two triangles each
constexpr int raw_rows = 1000;
constexpr int mesh_count = 16;
constexpr int mesh_columns = 125;  // 125 × 250 quads: 62,500 faces, 31,626 vertices
constexpr int mesh_rows = 250;
constexpr std::uint32_t memory_for_bench = 0xC0000000u;

std::filesystem::path folder;
std::string raw_path;
std::string tds_path;

float height(float x, float y) {
    return 10.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
}

// Appends "x y z" of a point, each number with up to six significant digits.
char* put_point(char* out, char* end, float x, float y, float z) {
    for (float value : {x, y, z}) {
        out = std::to_chars(out, end, value, std::chars_format::general, 6).ptr;
        *out++ = ' ';
    }
    return out;
}

bool write_raw(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::string buffer(1 << 20, '\0');
    char* const begin = buffer.data();
    char* const end = begin + buffer.size();
    char* out = begin;
    for (int row = 0; row < raw_rows; ++row) {
        for (int column = 0; column < raw_columns; ++column) {
            const float x0 = static_cast<float>(column), x1 = x0 + 1;
            const float y0 = static_cast<float>(row), y1 = y0 + 1;
            if (end - out < 256) {
                std::fwrite(begin, 1, static_cast<std::size_t>(out - begin), file);
                out = begin;
            }
            out = put_point(out, end, x0, y0, height(x0, y0));
            out = put_point(out, end, x1, y0, height(x1, y0));
            out = put_point(out, end, x1, y1, height(x1, y1));
            out[-1] = '\n';
            out = put_point(out, end, x0, y0, height(x0, y0));
            out = put_point(out, end, x1, y1, height(x1, y1));
            out = put_point(out, end, x0, y1, height(x0, y1));
            out[-1] = '\n';
        }
    }
    std::fwrite(begin, 1, static_cast<std::size_t>(out - begin), file);
    return std::fclose(file) == 0;
}

bool write_tds(const std::string& path) {
    Model3ds model;
    for (int m = 0; m < mesh_count; ++m) {
        Object3ds object;
        object.name = "grid" + std::to_string(m);
        Mesh3ds mesh;
        const float base = static_cast<float>(m * mesh_rows);
        for (int row = 0; row <= mesh_rows; ++row) {
            for (int column = 0; column <= mesh_columns; ++column) {
                float x = static_cast<float>(column), y = base + static_cast<float>(row);
                mesh.vertices.push_back({x, y, height(x, y)});
            }
        }
        const int stride = mesh_columns + 1;
        for (int row = 0; row < mesh_rows; ++row) {
            for (int column = 0; column < mesh_columns; ++column) {
                auto a = static_cast<std::uint16_t>(row * stride + column);
                auto b = static_cast<std::uint16_t>(a + 1);
                auto c = static_cast<std::uint16_t>(a + stride + 1);
                auto d = static_cast<std::uint16_t>(a + stride);
                mesh.faces.push_back({a, b, c, 7});
                mesh.faces.push_back({a, c, d, 7});
            }
        }
        object.meshes.push_back(std::move(mesh));
        model.objects.push_back(std::move(object));
    }
    model.with_extras = true;
    return write_3ds_file(path, model);
}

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

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
long status_kib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// The growth of the peak resident size, in KiB, while the code runs once in
// a forked child; -1 when the child fails. The child returns its freed heap
// to the system and resets its peak to the resident size before the load.
long peak_growth_kib(const std::function<long()>& load, long& triangles) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0);
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
        if (clear != nullptr && std::fclose(clear) != 0) reset = false;
        long before = status_kib("VmHWM");
        long built = load();
        long after = status_kib("VmHWM");
        long result[2] = {reset && before >= 0 ? after - before : -1, built};
        ssize_t written = write(channel[1], result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(channel[1]);
    long result[2] = {-1, -1};
    ssize_t got = read(channel[0], result, sizeof result);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof result || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    triangles = result[1];
    return result[0];
}

struct Contender {
    const char* name;
    const std::string* path;
    bool ours;
    long peak_kib = -1;  // measured before any benchmark runs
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

void bench_load(benchmark::State& state, const Contender* contender) {
    const std::string& path = *contender->path;
    for (auto _ : state) {
        if (contender->ours) {
            state.PauseTiming();
            ours_reset();
            state.ResumeTiming();
            benchmark::DoNotOptimize(ours_load(path));
        } else {
            state.PauseTiming();
            auto importer = std::make_unique<Assimp::Importer>();
            state.ResumeTiming();
            benchmark::DoNotOptimize(assimp_load(*importer, path));
            state.PauseTiming();
            importer.reset();
            state.ResumeTiming();
        }
    }
    if (contender->ours) ours_reset();
    state.counters["triangles"] = static_cast<double>(contender->triangles);
    state.counters["peak_MiB"] = static_cast<double>(contender->peak_kib) / 1024.0;
}

// Keeps the time and peak of each run for the comparison at the end.
class CompareReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double milliseconds = 0;
        double peak_mib = 0;
    };
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Figures& f = figures[run.run_name.function_name];
            f.milliseconds = run.GetAdjustedRealTime();
            auto peak = run.counters.find("peak_MiB");
            if (peak != run.counters.end()) f.peak_mib = peak->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/varnetide-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;
    raw_path = (folder / "grid.raw").string();
    tds_path = (folder / "grid.3ds").string();
    if (!write_raw(raw_path) || !write_tds(tds_path)) return 1;
    std::printf("RAW file %s: %ju bytes\n3DS file %s: %ju bytes\n", raw_path.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(raw_path)), tds_path.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(tds_path)));

    static Contender contenders[] = {
        {"raw/ours", &raw_path, true},
        {"raw/assimp", &raw_path, false},
        {"3ds/ours", &tds_path, true},
        {"3ds/assimp", &tds_path, false},
    };
    for (Contender& contender : contenders) {
        contender.peak_kib =
            peak_growth_kib([&] { return contender_load(contender); }, contender.triangles);
    }
    for (const Contender& contender : contenders) {
        benchmark::RegisterBenchmark(contender.name, bench_load, &contender)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    CompareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char* format : {"raw", "3ds"}) {
        auto ours = reporter.figures.find(std::string(format) + "/ours");
        auto theirs = reporter.figures.find(std::string(format) + "/assimp");
        if (ours == reporter.figures.end() || theirs == reporter.figures.end()) continue;
        const CompareReporter::Figures& a = ours->second;
        const CompareReporter::Figures& b = theirs->second;
        std::printf(
            "%s: ours %.1f ms, %.1f MiB; assimp %.1f ms, %.1f MiB; ours %.2fx as fast, "
            "%.2fx the peak memory\n",
            format, a.milliseconds, a.peak_mib, b.milliseconds, b.peak_mib,
            b.milliseconds / a.milliseconds, a.peak_mib / b.peak_mib);
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
