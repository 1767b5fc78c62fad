// Small system files and the process's memory limits.
#include "platform/machine.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace vt {

bool machine_read_text(const std::string& path, std::string& text) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr std::size_t most = std::size_t{1} << 16;
    char block[4096];
    // Files of the system report no length: read to their end.
    while (text.size() < most) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    // Short reads can leave the size off a block boundary, so the last append may overshoot:
    // 65,000 bytes plus a full block of 4,096 gives 69,096, cut here to 65,536.
    if (text.size() > most) text.resize(most);
    return true;
}

std::uint64_t machine_process_limit() {
    std::uint64_t least = ~std::uint64_t{0};
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        // The soft limit is the one the kernel enforces. A limit that is unset or cannot be read
        // leaves the minimum as it was.
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            least = std::min<std::uint64_t>(least, limit.rlim_cur);
    }
    return least;
}

int machine_cores() {
    cpu_set_t set;
    int cores = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    // The affinity call fails when the kernel's CPU mask is larger than cpu_set_t. This fallback
    // may itself return 0 for unknown, hence the floor of 1 below.
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(cores, 1);
}

int machine_busy_cores() {
    double load[1];
    if (getloadavg(load, 1) != 1 || !(load[0] > 0)) return 0;
    // The cast truncates, so adding a half first rounds to nearest: 2.5 gives 3, 0.4 gives 0.
    return static_cast<int>(load[0] + 0.5);
}

}  // namespace vt
