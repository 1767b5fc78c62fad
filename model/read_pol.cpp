// The POL reader: binary objects of vertices and four-number faces.
#include "model/fields.h"
#include "model/readers.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"

namespace vt {

void read_pol(File* file) {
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
