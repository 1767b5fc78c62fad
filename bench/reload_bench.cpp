// A model read again many times: the memory account and the process's
// resident memory after the first load and after every tenth reload, and the
// time a reload takes (the quiet load with the side panes drawn anew).
//
//   reload_bench R file     R reloads of the model file (100 unless told)
//
// A large model shows the memory best: `picture_bench make 1000000 t.3ds`
// writes one. Runs over the test backend (no window). Built with
// -DVARNETIDE_BENCH=ON (see README).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/layout.h"
#include "interaction/models.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"

namespace vt {
namespace {

// Resident memory of the process in KiB.
long resident_kib() {
    long pages = 0, resident = 0;
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(file);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int run(int rounds, const char* path) {
    test_backend_reset();
    program_reset();
    std::vector<std::string> words = {"/bench/varnetide", "-m", "4000000", path};
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    entry_prepare(static_cast<int>(list.size()), list.data());
    graphics_open();
    const std::uint64_t account = memory_in_use();
    const long first = resident_kib();
    std::printf("first load: account %llu bytes, resident %ld KiB\n",
                static_cast<unsigned long long>(account), first);
    std::vector<double> times;
    long highest = first;
    for (int i = 1; i <= rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        models_reload();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        highest = std::max(highest, resident_kib());
        if (i % 10 == 0) {
            std::printf("reload %3d: account %llu bytes (%+lld), resident %ld KiB (%+ld)\n", i,
                        static_cast<unsigned long long>(memory_in_use()),
                        static_cast<long long>(memory_in_use()) - account, resident_kib(),
                        resident_kib() - first);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("highest resident %ld KiB (%+ld); reload median %.2f ms, fastest %.2f ms\n",
                highest, highest - first, times[times.size() / 2], times.front());
    return memory_in_use() == account ? 0 : 1;
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: reload_bench [rounds] model-file\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[1])) : 100;
    return vt::run(rounds, argv[argc - 1]);
}
