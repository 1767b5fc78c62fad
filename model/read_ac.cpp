// The AC reader: bare little-endian triangles after a 45-byte header.
#include "model/fields.h"
#include "model/readers.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"

namespace vt {

namespace {

constexpr int header_bytes = 45;
constexpr std::int16_t triangle_index = 2;

constexpr ObjectFormat ac_format{
    .header = header_bytes, .bare_triangles = true, .triangle_index = triangle_index};

}  // namespace

void read_ac(File* file) {
    set_byte_order(1);
    model_state().stage_faces[0] = StageFace{{1, 2, 3, 3}};
    if (read_objects_pieces(file, ac_format)) return;
    skip_bytes(file, header_bytes);
    // An incomplete last triangle is dropped.
    while (!file_eof(file)) {
        if (!read_stage_vertices(file, 3)) return;
        add_object(3, 1, triangle_index);
    }
}

}  // namespace vt
