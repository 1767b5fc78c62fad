// Shared set-up of the fuzz targets: every module back to its start, the
// program's exits caught, the model loaded from bytes in memory the way the
// loader loads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"
#include "support/load_steps.h"

namespace vt {

// A fresh program: the test backend and every module reset.
inline void fuzz_reset() {
    test_backend_reset();
    test_clock_set(0, 1000);
    program_reset();
}

// Takes the shared stream buffer, then leaves room bytes under the limit.
inline void fuzz_memory(std::uint32_t room) {
    memory_set_limit(1u << 20);
    file_buffer_take();
    memory_set_limit(memory_in_use() + room);
}

// The loader's steps over bytes in memory.
inline void fuzz_load(const std::uint8_t* data, std::size_t size, Reader reader, bool text) {
    load_steps(file_open_memory(data, size, text), reader);
}

}  // namespace vt
