// The ZDF reader: binary objects with wide headers and four-number faces.
#include "model/fields.h"
#include "model/readers.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"

namespace vt {

namespace {

// A 7-byte header (the byte-order mark at 2), 16-byte heads, faces padded to 9 bytes.
constexpr ObjectFormat zdf_format{.header = 7,
                                  .mark_at = 2,
                                  .little_mark = 1,
                                  .head = 16,
                                  .head_needed = 4,
                                  .vertex_count_at = 0,
                                  .face_count_at = 2,
                                  .index_at = 4,
                                  .face_padding = 1};

}  // namespace

void read_zdf(File* file) {
    if (read_objects_pieces(file, zdf_format)) return;
    std::uint8_t header[3] = {};
    for (std::uint8_t& byte : header)
        read_u8(file, byte);
    set_byte_order(header[2] == 1 ? 1 : 0);
    std::uint32_t unused = 0;
    read_u32(file, unused);
    for (;;) {
        std::uint16_t vertex_count = 0;
        std::uint16_t face_count = 0;
        read_u16(file, vertex_count);
        read_u16(file, face_count);
        if (file_eof(file)) return;
        std::uint16_t index = 0;
        read_u16(file, index);
        skip_bytes(file, 2 * 2 + 4 + 2);
        // An object cut off by the end of the file is dropped.
        if (!read_stage_vertices(file, vertex_count)) return;
        if (!read_stage_faces(file, face_count, 1)) return;
        add_object(vertex_count, face_count, static_cast<std::int16_t>(index));
    }
}

}  // namespace vt
