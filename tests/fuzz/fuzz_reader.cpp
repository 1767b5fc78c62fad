// One model reader over arbitrary bytes, as the loader calls it. Built once
// per reader: FUZZ_READER names it, FUZZ_TEXT its file mode.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vt;
    fuzz_reset();
    fuzz_memory(48u << 20);
    try {
        fuzz_load(data, size, FUZZ_READER, FUZZ_TEXT != 0);
    } catch (const SysExit&) {
    }
    return 0;
}
