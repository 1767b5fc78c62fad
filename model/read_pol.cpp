// The POL reader: binary objects of vertices and four-number faces.
#include "model/fields.h"
#include "model/readers.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"

namespace vt {

namespace {

// An 18-byte header (the byte-order mark at 2), 10-byte heads, faces padded to 10 bytes.
constexpr ObjectFormat pol_format{.header = 18,
                                  .mark_at = 2,
                                  .little_mark = 1,
                                  .head = 10,
                                  .head_needed = 2,
                                  .vertex_count_at = 0,
                                  .face_count_at = 2,
                                  .index_at = 4,
                                  .face_padding = 2};

}  // namespace

void read_pol(File* file) {
    if (read_objects_pieces(file, pol_format)) return;
    skip_bytes(file, 2);
    std::uint8_t mark = 0;
    read_u8(file, mark);
    set_byte_order(mark == 1 ? 1 : 0);
    skip_bytes(file, 1 + 7 * 2);
    for (;;) {
        std::uint16_t vertex_count = 0;
        read_u16(file, vertex_count);
        if (file_eof(file)) return;
        std::uint16_t face_count = 0;
        std::uint16_t index = 0;
        read_u16(file, face_count);
        read_u16(file, index);
        skip_bytes(file, 2 * 2);
        // An object cut off by the end of the file is dropped.
        if (!read_stage_vertices(file, vertex_count)) return;
        if (!read_stage_faces(file, face_count, 2)) return;
        add_object(vertex_count, face_count, static_cast<std::int16_t>(index));
    }
}

}  // namespace vt
