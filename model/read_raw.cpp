// The RAW reader: text triangles, nine numbers a line; short lines separate objects.
#include "model/read_raw.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "model/fields.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr std::size_t shortest_triangle_line = 15;
constexpr std::int16_t largest_index = 32767;
constexpr std::size_t line_padding = 96;  // readable bytes behind a line, for the number reader
constexpr std::int64_t default_parallel_from = 1 << 20;

// One line as the reading side hands it on: the nine numbers in the order of
// the file, as a chain of "%f" conversions leaves them (numbers not reached
// keep the values of the line before), or a separator.
struct RawLine {
    float number[9];
    std::uint32_t position;  // file position just past the line, for the percent counter
    bool triangle;
};

constexpr int batch_lines = 1024;
constexpr int ring_batches = 8;

struct RawBatch {
    RawLine line[batch_lines];
    int count;
    bool last;  // the file ends after this batch
};

// The ring between the reading and the building side. Batches are numbered
// from 0; batch b lives in slot b % ring_batches. The reading side fills
// batches below emptied + ring_batches, the building side takes those below
// filled.
struct RawRing {
    RawBatch batch[ring_batches];
    std::atomic<std::uint32_t> filled{0};
    std::atomic<std::uint32_t> emptied{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // what ended the reading side, when it did not end well
};

// The reading side: the file, the line that crosses buffer ends, and the
// numbers of the line before.
struct RawSource {
    File* file;
    std::string line;  // grown to the longest line that crossed a buffer end
    float previous[9];
};

struct RawState {
    std::int64_t parallel_from = default_parallel_from;
};

RawState raw;
RawRing ring;

// The next object index. Past the largest 16-bit index it steps back by a
// multiple of 16, so the colours run on in the same order and no object is lost.
std::int16_t next_index(std::int16_t index) {
    if (index == largest_index) return 16;
    return static_cast<std::int16_t>(index + 1);
}

// Fills the batch with the next lines of the file.
void fill_batch(RawSource& source, RawBatch& batch) {
    File* const file = source.file;
    batch.count = 0;
    batch.last = false;
    while (batch.count < batch_lines) {
        // Most lines are read where the buffer holds them; the others are
        // copied into the line string, padded there.
        std::size_t length = 0;
        char* in_place = take_line_in_place(file, line_padding, length);
        if (in_place == nullptr) {
            read_line(file, source.line);
            length = source.line.size();
            source.line.append(line_padding, '\0');
        }
        if (file_eof(file)) {  // a last line without a line feed is not used
            if (in_place != nullptr) release_line_in_place(in_place, length);
            batch.last = true;
            return;
        }
        RawLine& out = batch.line[batch.count++];
        out.triangle = length >= shortest_triangle_line;
        if (out.triangle) {
            // Numbers convert as "%f" would; the first that does not convert
            // ends the line, and the entries not reached keep their values.
            std::memcpy(out.number, source.previous, sizeof out.number);
            scan_floats_padded(in_place != nullptr ? in_place : source.line.c_str(), out.number, 9);
            std::memcpy(source.previous, out.number, sizeof out.number);
        }
        if (in_place != nullptr) release_line_in_place(in_place, length);
        out.position = static_cast<std::uint32_t>(file_tell(file));
    }
}

// The building side: builds the triangles of a batch as objects. The percent
// counter is stepped here with the position the reading side saw, as
// add_object would step it from the file.
struct RawBuilder {
    ModelState& model;
    float* second;  // where the second and third number of each corner go
    float* third;
    std::int16_t index;
    bool progress;  // the file is the model file, whose progress is shown
};

void build_batch(RawBuilder& builder, const RawBatch& batch) {
    ModelState& model = builder.model;
    for (int i = 0; i < batch.count; ++i) {
        const RawLine& line = batch.line[i];
        if (!line.triangle) {
            builder.index = next_index(builder.index);
            continue;
        }
        for (int corner = 0; corner < 3; ++corner) {
            model.stage_x[corner] = line.number[3 * corner];
            builder.second[corner] = line.number[3 * corner + 1];
            builder.third[corner] = line.number[3 * corner + 2];
        }
        if (builder.progress && model.skip_progress_once == 0) progress_step(line.position);
        add_object(3, 1, builder.index);
    }
}

// The reading side on its own thread.
void read_into_ring(RawSource* source) {
    try {
        for (std::uint32_t b = 0;; ++b) {
            // Wait for a free slot.
            for (std::uint32_t emptied = ring.emptied.load(std::memory_order_acquire);
                 b - emptied >= ring_batches;
                 emptied = ring.emptied.load(std::memory_order_acquire)) {
                if (ring.stop.load(std::memory_order_acquire)) return;
                ring.emptied.wait(emptied, std::memory_order_acquire);
            }
            if (ring.stop.load(std::memory_order_acquire)) return;
            RawBatch& batch = ring.batch[b % ring_batches];
            fill_batch(*source, batch);
            ring.filled.store(b + 1, std::memory_order_release);
            ring.filled.notify_one();
            if (batch.last) return;
        }
    } catch (...) {
        // The lines read so far are built, then the failure goes on.
        ring.failure = std::current_exception();
        const std::uint32_t b = ring.filled.load(std::memory_order_relaxed);
        ring.batch[b % ring_batches].last = true;
        ring.filled.store(b + 1, std::memory_order_release);
        ring.filled.notify_one();
    }
}

// Stops the reading thread and waits for it, however the building side ends.
struct RingGuard {
    std::thread& reader;
    ~RingGuard() {
        ring.stop.store(true, std::memory_order_release);
        ring.emptied.fetch_add(ring_batches, std::memory_order_release);
        ring.emptied.notify_one();
        reader.join();
    }
};

// Builds from the ring while the reading thread fills it. False when no
// thread could be started.
bool read_in_parallel(RawSource& source, RawBuilder& builder) {
    ring.filled.store(0);
    ring.emptied.store(0);
    ring.stop.store(false);
    ring.failure = nullptr;
    std::thread reader;
    try {
        reader = std::thread(read_into_ring, &source);
    } catch (const std::system_error&) {
        return false;
    }
    {
        RingGuard guard{reader};
        for (std::uint32_t b = 0;; ++b) {
            for (std::uint32_t filled = ring.filled.load(std::memory_order_acquire); filled <= b;
                 filled = ring.filled.load(std::memory_order_acquire)) {
                ring.filled.wait(filled, std::memory_order_acquire);
            }
            const RawBatch& batch = ring.batch[b % ring_batches];
            const bool last = batch.last;
            build_batch(builder, batch);
            ring.emptied.store(b + 1, std::memory_order_release);
            ring.emptied.notify_one();
            if (last) break;
        }
    }
    if (ring.failure) std::rethrow_exception(ring.failure);
    return true;
}

// Keeps the model file away from add_object while the lines are built: the
// percent counter is stepped from the positions the lines carry, as the file
// may be ahead or belong to the reading thread.
struct ModelFileAside {
    ModelState& model;
    File* file;
    ~ModelFileAside() { model.model_file = file; }
};

}  // namespace

void read_raw(File* file) {
    const bool swap = viewer_options().swap_yz != 0;
    if (swap) msg_print("Swapping Y and Z coordiantes ...\n");
    ModelState& model = model_state();
    model.stage_faces[0] = StageFace{{1, 2, 3, 3}};
    RawBuilder builder{model, swap ? model.stage_z : model.stage_y,
                       swap ? model.stage_y : model.stage_z, 1, false};
    // The reading side starts from what the staging area holds.
    RawSource source{file, std::string(), {}};
    for (int corner = 0; corner < 3; ++corner) {
        source.previous[3 * corner] = model.stage_x[corner];
        source.previous[3 * corner + 1] = builder.second[corner];
        source.previous[3 * corner + 2] = builder.third[corner];
    }
    ModelFileAside aside{model, model.model_file};
    builder.progress = model.model_file == file;
    model.model_file = nullptr;
    if (file_size(file) >= raw.parallel_from && read_in_parallel(source, builder)) return;
    RawBatch& batch = ring.batch[0];
    do {
        fill_batch(source, batch);
        build_batch(builder, batch);
    } while (!batch.last);
}

void read_raw_set_parallel_from(std::int64_t bytes) {
    raw.parallel_from = bytes;
}

void read_raw_reset() {
    raw = RawState{};
}

}  // namespace vt
