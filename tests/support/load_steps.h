// The model loader's steps over a File that the caller opened, for the fuzz
// targets (bytes in memory) and for tests of files that change while they
// load. Needs the test backend (a fatal end throws SysExit).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "model/store.h"
#include "platform/file.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

using Reader = void (*)(File*);

// What a load holds is given back however it ends, a fatal end included.
struct LoadStepsScope {
    ~LoadStepsScope() {
        ModelState& model = model_state();
        model_stage_give();
        memory_stock_give();
        file_close(model.model_file);
        model.model_file = nullptr;
    }
};

// The loader's steps over a file the caller opened (in memory, or one it
// changes while it loads): the staging area, the box, the reader, the bounds
// and the statistics. The file is closed here. Fatal ends of the program
// come out as SysExit of the test backend.
inline void load_steps(File* file, Reader reader) {
    ModelState& model = model_state();
    {
        model.model_file = nullptr;
        LoadStepsScope scope;
        // Callers leave room for the staging area.
        if (!model_stage_take()) std::abort();
        add_bounding_box();
        model.model_file = file;
        file_buffer_attach(model.model_file);
        progress_start(static_cast<std::uint64_t>(file_length(model.model_file)));
        reader(model.model_file);
        progress_end();
    }
    if (model.polygon_count <= 6) return;
    fit_bounding_box();
    print_model_statistics();
}

}  // namespace vt
