// One model reader over arbitrary bytes, as the loader calls it. Built once
// per reader: FUZZ_READER names it, FUZZ_TEXT its file mode. Each input is
// loaded on one thread with every object built record by record on the
// loading thread, on one thread, and on three in small pieces: the loads
// must leave the same console, display list and memory account.
#include <cstring>

#include "fuzz_support.h"
#include "model/parallel.h"
#include "model/pieces.h"

namespace {

// What one load leaves: the console, the account and a digest of the list.
struct Seen {
    std::string console;
    std::uint64_t in_use = 0;
    std::uint64_t digest = 0;
};

Seen load_on(const std::uint8_t* data, std::size_t size, int threads, bool share = true) {
    using namespace vt;
    fuzz_reset();
    fuzz_memory(48u << 20);
    model_share_vertices(share);
    parallel_set_threads(threads);
    if (threads > 1) piece_set_bytes(61);
    try {
        fuzz_load(data, size, FUZZ_READER, FUZZ_TEXT != 0);
    } catch (const SysExit&) {
    }
    Seen seen;
    seen.console = test_console();
    seen.in_use = memory_in_use();
    std::uint64_t digest = 14695981039346656037u;
    const auto mix = [&](const void* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            digest ^= static_cast<const unsigned char*>(bytes)[i];
            digest *= 1099511628211u;
        }
    };
    for (std::int32_t k = 0; k < model_state().polygon_count; ++k) {
        PolygonRefs p;
        fetch_polygon_refs(k, p);
        mix(&p.color, sizeof p.color);
        const bool triangle = p.count == 3;
        mix(&triangle, sizeof triangle);
        for (const Vec3* corner : p.corner)
            mix(corner, sizeof *corner);
    }
    seen.digest = digest;
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Seen alone = load_on(data, size, 1, false);
    const Seen one = load_on(data, size, 1);
    const Seen many = load_on(data, size, 3);
    for (const Seen* seen : {&one, &many}) {
        if (alone.console != seen->console || alone.in_use != seen->in_use ||
            alone.digest != seen->digest)
            std::abort();
    }
    return 0;
}
