// Objects of counted vertices and faces read on every core: a scan of the
// object heads finds every object, workers read the vertices and faces of a
// run of objects each, and the loading thread stages them and hands them over
// in the file's order, as the stream road does object for object.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "model/fields.h"
#include "model/parallel.h"
#include "model/pieces.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/messages.h"

namespace vt {

namespace {

constexpr std::size_t vertex_bytes = 12;
constexpr std::size_t face_bytes = 8;
constexpr std::size_t run_bytes = std::size_t{1} << 19;

// An object found by the scan, whole in the file.
struct FoundObject {
    std::uint16_t vertex_count;
    std::uint16_t face_count;
    std::uint16_t faces_read;  // of them, those the file holds
    std::int16_t index;
    std::int64_t end;  // the file position once its last face is read
};

// A run of objects one worker reads: the offset of its first head and how many.
struct ObjectRun {
    std::size_t start;
    std::size_t count;
};

// What a worker reads from one run.
struct RunSlot {
    std::vector<FoundObject> objects;
    std::vector<float> x, y, z;
    std::vector<StageFace> faces;
};

struct Decoder {
    const unsigned char* bytes;
    std::size_t size;
    bool little;

    // A byte past the end of the file reads as 0, as the field reader gives it.
    std::uint32_t byte(std::size_t at) const { return at < size ? bytes[at] : 0u; }
    std::uint16_t u16(std::size_t at) const {
        const std::uint32_t b0 = byte(at), b1 = byte(at + 1);
        return static_cast<std::uint16_t>(little ? b1 << 8 | b0 : b0 << 8 | b1);
    }
    // Whole values only, within the file.
    std::uint32_t u32_within(const unsigned char* p) const {
        std::uint32_t value;
        std::memcpy(&value, p, sizeof value);
        if ((std::endian::native == std::endian::little) != little)
            value = __builtin_bswap32(value);
        return value;
    }
    std::uint16_t u16_within(const unsigned char* p) const {
        std::uint16_t value;
        std::memcpy(&value, p, sizeof value);
        if ((std::endian::native == std::endian::little) != little)
            value = static_cast<std::uint16_t>(value >> 8 | value << 8);
        return value;
    }
};

struct ObjectHead {
    std::uint16_t vertex_count = 0;
    std::uint16_t face_count = 0;
    std::int16_t index = 0;
};

ObjectHead head_at(const ObjectFormat& format, const Decoder& in, std::size_t at) {
    if (format.bare_triangles) return ObjectHead{3, 1, format.triangle_index};
    return ObjectHead{in.u16(at + format.vertex_count_at), in.u16(at + format.face_count_at),
                      static_cast<std::int16_t>(in.u16(at + format.index_at))};
}

// The faces the file holds for the object: a bare triangle's one is staged already.
std::uint32_t faces_in_file(const ObjectFormat& format, const ObjectHead& head) {
    return format.bare_triangles ? 0 : head.face_count;
}

std::uint64_t object_bytes(const ObjectFormat& format, const ObjectHead& head) {
    return format.head + vertex_bytes * head.vertex_count +
           (face_bytes + format.face_padding) * std::uint64_t{faces_in_file(format, head)};
}

// How the objects of the file end: at the end of the file or an object cut
// off by it, or at a head whose counts are too large.
struct ScanEnd {
    bool counts_too_large = false;
    ObjectHead head;  // the head of too large counts
};

// Every whole object, in runs of about run bytes.
ScanEnd scan_objects(const ObjectFormat& format, const Decoder& in, std::size_t run_size,
                     std::vector<ObjectRun>& runs) {
    ScanEnd end;
    std::size_t at = format.header;
    ObjectRun run{at, 0};
    for (;;) {
        if (std::uint64_t{at} + format.head_needed > in.size) break;
        const ObjectHead head = head_at(format, in, at);
        if (head.vertex_count > format.largest_count || head.face_count > format.largest_count) {
            end.counts_too_large = true;
            end.head = head;
            break;
        }
        const std::uint64_t next = at + object_bytes(format, head);
        if (next > in.size) break;  // an object cut off by the end of the file is dropped
        if (run.count > 0 && at - run.start >= run_size) {
            runs.push_back(run);
            run = ObjectRun{at, 0};
        }
        ++run.count;
        at = static_cast<std::size_t>(next);
    }
    if (run.count > 0) runs.push_back(run);
    return end;
}

void read_run(const ObjectFormat& format, const Decoder& in, const ObjectRun& run, RunSlot& out) {
    out.objects.clear();
    out.x.clear();
    out.y.clear();
    out.z.clear();
    out.faces.clear();
    std::size_t at = run.start;
    for (std::size_t i = 0; i < run.count; ++i) {
        const ObjectHead head = head_at(format, in, at);
        const std::uint64_t size = object_bytes(format, head);
        out.objects.push_back(FoundObject{head.vertex_count, head.face_count,
                                          static_cast<std::uint16_t>(faces_in_file(format, head)),
                                          head.index, static_cast<std::int64_t>(at + size)});
        const unsigned char* p = in.bytes + at + format.head;
        for (std::uint32_t v = 0; v < head.vertex_count; ++v, p += vertex_bytes) {
            out.x.push_back(std::bit_cast<float>(in.u32_within(p)));
            out.y.push_back(std::bit_cast<float>(in.u32_within(p + 4)));
            out.z.push_back(std::bit_cast<float>(in.u32_within(p + 8)));
        }
        const std::uint32_t face_count = faces_in_file(format, head);
        for (std::uint32_t f = 0; f < face_count; ++f, p += face_bytes + format.face_padding) {
            StageFace& face = out.faces.emplace_back();
            for (int k = 0; k < 4; ++k)
                face.v[k] = in.u16_within(p + 2 * k);
        }
        at += static_cast<std::size_t>(size);
    }
}

// Stages the objects of a run and hands them over.
void commit_run(const RunSlot& slot) {
    ModelState& model = model_state();
    std::size_t vertex = 0, face = 0;
    for (const FoundObject& object : slot.objects) {
        const std::size_t vertices = object.vertex_count;
        // A run of empty objects leaves the slot's columns with no storage.
        if (vertices > 0) {
            std::memcpy(model.stage_x, slot.x.data() + vertex, vertices * sizeof(float));
            std::memcpy(model.stage_y, slot.y.data() + vertex, vertices * sizeof(float));
            std::memcpy(model.stage_z, slot.z.data() + vertex, vertices * sizeof(float));
        }
        if (object.faces_read > 0) {
            std::memcpy(static_cast<void*>(model.stage_faces), slot.faces.data() + face,
                        object.faces_read * sizeof(StageFace));
        }
        vertex += vertices;
        face += object.faces_read;
        model.stage_position = object.end;
        add_object(object.vertex_count, object.face_count, object.index);
    }
}

}  // namespace

bool read_objects_pieces(File* file, const ObjectFormat& format) {
    if (parallel_threads() < 2) return false;
    FileView view;
    if (!file_view_take(file, view)) return false;
    struct Give {
        FileView& view;
        ~Give() {
            model_state().stage_position = -1;
            file_view_give(view);
        }
    } give{view};
    const std::size_t run_size = piece_bytes_or(run_bytes);
    if (view.size <= run_size) return false;  // too little to pay: the stream reads it

    const bool little =
        format.little_mark < 0 ||
        (format.mark_at < view.size && view.bytes[format.mark_at] == format.little_mark);
    set_byte_order(little ? 1 : 0);
    const Decoder in{view.bytes, view.size, little};
    std::vector<ObjectRun> runs;
    const ScanEnd end = scan_objects(format, in, run_size, runs);

    std::vector<RunSlot> slots(static_cast<std::size_t>(parallel_threads()) + 2);
    parallel_pieces(
        runs.size(), slots.size(),
        [&](std::size_t piece, std::size_t slot) {
            read_run(format, in, runs[piece], slots[slot]);
            // The pages read stay in the file cache, not in the load's memory.
            if (view.mapping != nullptr) {
                piece_release_bytes(view.bytes, runs[piece].start,
                                    static_cast<std::size_t>(slots[slot].objects.back().end));
            }
        },
        [&](std::size_t, std::size_t slot) { commit_run(slots[slot]); });
    if (end.counts_too_large && viewer_options().trace_loading) {
        msg_print("\nObject: Vertices:%u Faces:%u Index:%d\n", end.head.vertex_count,
                  end.head.face_count, end.head.index);
        msg_print("Counts are too large ! Skipping rest of file !\n");
    }
    return true;
}

}  // namespace vt
