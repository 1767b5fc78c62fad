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

namespace vt {

using Reader = void (*)(File*);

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

constexpr std::uint32_t fuzz_coordinate_bytes = stage_capacity * sizeof(float);
constexpr std::uint32_t fuzz_face_bytes = stage_capacity * sizeof(StageFace);
constexpr std::uint32_t fuzz_table_bytes = stage_capacity * sizeof(Vec3*);

template <typename T>
void fuzz_take(T*& block, std::uint32_t size) {
    block = static_cast<T*>(block_take(size, ""));
    if (block == nullptr) std::abort();  // the fuzz limit always grants the staging area
}

template <typename T>
void fuzz_give(T*& block, std::uint32_t size) {
    if (block != nullptr) block_give(block, size, "");
    block = nullptr;
}

// What a load holds is given back however it ends, a fatal end included.
struct FuzzLoadScope {
    ~FuzzLoadScope() {
        ModelState& model = model_state();
        fuzz_give(model.stage_x, fuzz_coordinate_bytes);
        fuzz_give(model.stage_y, fuzz_coordinate_bytes);
        fuzz_give(model.stage_z, fuzz_coordinate_bytes);
        fuzz_give(model.stage_faces, fuzz_face_bytes);
        fuzz_give(model.vertex_table, fuzz_table_bytes);
        file_close(model.model_file);
        model.model_file = nullptr;
    }
};

// The loader's steps over bytes in memory instead of a named file: the
// staging area, the box, the reader, the bounds and the statistics. Fatal
// ends of the program come out as SysExit.
inline void fuzz_load(const std::uint8_t* data, std::size_t size, Reader reader, bool text) {
    ModelState& model = model_state();
    {
        FuzzLoadScope scope;
        fuzz_take(model.stage_x, fuzz_coordinate_bytes);
        fuzz_take(model.stage_y, fuzz_coordinate_bytes);
        fuzz_take(model.stage_z, fuzz_coordinate_bytes);
        fuzz_take(model.stage_faces, fuzz_face_bytes);
        fuzz_take(model.vertex_table, fuzz_table_bytes);
        add_bounding_box();
        model.model_file = file_open_memory(data, size, text);
        file_buffer_attach(model.model_file);
        progress_start(static_cast<std::uint32_t>(file_length(model.model_file)));
        reader(model.model_file);
        progress_end();
    }
    if (model.polygon_count <= 6) return;
    fit_bounding_box();
    print_model_statistics();
}

}  // namespace vt
