// The VOL reader, also the default format: binary objects of vertices and
// four-number faces.
#include "model/fields.h"
#include "model/readers.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/messages.h"

namespace vt {

namespace {

// The format holds its counts as signed 16-bit numbers.
constexpr std::uint16_t largest_count = 32767;

// A 31-byte header (the byte-order mark first), 8-byte heads whose counts
// follow two unused bytes, faces of 8 bytes.
constexpr ObjectFormat vol_format{.header = 31,
                                  .mark_at = 0,
                                  .little_mark = 11,
                                  .head = 8,
                                  .head_needed = 2,
                                  .vertex_count_at = 2,
                                  .face_count_at = 4,
                                  .index_at = 6,
                                  .face_padding = 0,
                                  .largest_count = largest_count};

}  // namespace

void read_vol(File* file) {
    if (read_objects_pieces(file, vol_format)) return;
    std::uint8_t mark = 0;
    read_u8(file, mark);
    set_byte_order(mark == 11 ? 1 : 0);
    skip_bytes(file, 5 * 4 + 5 * 2);
    for (;;) {
        skip_bytes(file, 2);
        if (file_eof(file)) return;
        std::uint16_t vertex_count = 0;
        std::uint16_t face_count = 0;
        std::uint16_t index = 0;
        read_u16(file, vertex_count);
        read_u16(file, face_count);
        read_u16(file, index);
        // A count beyond the format's range leaves no way to find the next
        // object: this object and the rest of the file are refused.
        if (vertex_count > largest_count || face_count > largest_count) {
            if (viewer_options().trace_loading) {
                msg_print("\nObject: Vertices:%u Faces:%u Index:%d\n", vertex_count, face_count,
                          static_cast<std::int16_t>(index));
                msg_print("Counts are too large ! Skipping rest of file !\n");
            }
            return;
        }
        // An object cut off by the end of the file is dropped.
        if (!read_stage_vertices(file, vertex_count)) return;
        if (!read_stage_faces(file, face_count, 0)) return;
        add_object(vertex_count, face_count, static_cast<std::int16_t>(index));
    }
}

}  // namespace vt
