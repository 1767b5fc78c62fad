// Writes the sample models: a torus knot, a sphere and a small scene, each in
// the formats RAW, RAY, POL, VOL, ZDF, AC, 3DS, STL, OBJ, PLY, glTF, GLB and 3MF, into a
// directory (OBJ, PLY and glTF Y-up, as those formats stand, so that all come up alike); or
// one large RAW or 3MF file of a given number of triangles for benchmarks.
//
// Usage: make_samples DIRECTORY
//        make_samples --raw-triangles COUNT FILE
//        make_samples --3mf-triangles COUNT FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/writers/gltf_writer.h"
#include "tools/writers/mesh_writers.h"
#include "tools/writers/model_writers.h"
#include "tools/writers/writer_3ds.h"
#include "tools/writers/writer_3mf.h"

namespace vt {

namespace {

// Builds meshes in memory from formulas, hands them to the format writers and puts the resulting
// bytes on disk. The shape builders fill a WriterObject with vertices and with faces that number
// those vertices from 1 in 16 bits; a triangle is a face whose last two corners are equal. For a
// directory, main runs three models through save_all and save_meshes, which convert the model
// where a format needs it and end in save. For a benchmark file it takes rings straight from
// knot_ring and bypasses WriterFace with its 16-bit numbers. Success flags travel back up to main,
// which turns them into the exit code.
constexpr float pi = 3.14159265358979f;

// A point of the (2, 3) torus knot at parameter t, and its tangent direction.
Vec3 knot_point(float t) {
    // The distance from the z axis swings between 1 and 3 three times while the angle 2t goes
    // round twice. At t = 0 the point is (3, 0, 0), and it comes back there at t = 2 pi, which
    // lets the tube close on itself.
    float r = std::cos(3 * t) + 2;
    return Vec3{r * std::cos(2 * t), r * std::sin(2 * t), -std::sin(3 * t)};
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}

// The order of the arguments matters: swapping them flips the result, and in knot_ring that would
// turn the tube's faces inside out.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The vector must not be zero, since its length is the divisor.
Vec3 unit(const Vec3& a) {
    float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return Vec3{a.x / length, a.y / length, a.z / length};
}

// The ring of the knot's tube at segment i of segments.
void knot_ring(int i, int segments, int sides, float radius, Vec3* ring) {
    float t = 2 * pi * static_cast<float>(i) / static_cast<float>(segments);
    Vec3 centre = knot_point(t);
    // The tangent comes from a short step ahead along the curve, not from a derivative, so it is
    // slightly off the true one. The same t gives the same ring, which keeps neighbouring segments
    // joined.
    Vec3 ahead = knot_point(t + 0.01f);
    Vec3 tangent = unit(minus(ahead, centre));
    // Crossing with the z axis needs a tangent that is not vertical. Tangent and side are then
    // perpendicular unit vectors, so up has length one without another call of unit.
    Vec3 side = unit(cross(tangent, Vec3{0, 0, 1}));
    Vec3 up = cross(side, tangent);
    for (int k = 0; k < sides; ++k) {
        // The angle runs from side towards up. The callers' corner order relies on this direction
        // to make the faces wind counterclockwise seen from outside the tube.
        float a = 2 * pi * static_cast<float>(k) / static_cast<float>(sides);
        float c = radius * std::cos(a);
        float s = radius * std::sin(a);
        ring[k] = Vec3{centre.x + c * side.x + s * up.x, centre.y + c * side.y + s * up.y,
                       centre.z + c * side.z + s * up.z};
    }
}

// The vertices lie ring after ring, so corner k of ring i has the number i * sides + k + 1. With
// 120 segments and 8 sides that makes 960 vertices; segments * sides must stay within 16 bits.
WriterObject knot(int segments, int sides, std::int16_t index) {
    WriterObject object;
    object.index = index;
    object.vertices.resize(static_cast<std::size_t>(segments * sides));
    for (int i = 0; i < segments; ++i)
        knot_ring(i, segments, sides, 0.4f, &object.vertices[static_cast<std::size_t>(i * sides)]);
    for (int i = 0; i < segments; ++i) {
        for (int k = 0; k < sides; ++k) {
            // Both remainders close the surface: the last ring joins the first and the last side
            // joins side 0. With 120 segments of 8 sides, the quadrilateral at i = 119, k = 7 gets
            // the corners 960, 8, 1 and 953.
            auto number = [&](int ii, int kk) {
                return static_cast<std::uint16_t>((ii % segments) * sides + kk % sides + 1);
            };
            object.faces.push_back(WriterFace{
                {number(i, k), number(i + 1, k), number(i + 1, k + 1), number(i, k + 1)}});
        }
    }
    return object;
}

// A latitude-longitude sphere: quadrilaterals, with triangles at the poles.
WriterObject sphere(Vec3 centre, float radius, int rings, int slices, std::int16_t index) {
    WriterObject object;
    object.index = index;
    // The bottom pole is vertex 1, the rings follow from bottom to top, and the top pole comes
    // last. The numbering below depends on this order.
    object.vertices.push_back(Vec3{centre.x, centre.y, centre.z - radius});
    for (int r = 1; r < rings; ++r) {
        float polar = pi * static_cast<float>(r) / static_cast<float>(rings);
        for (int s = 0; s < slices; ++s) {
            float around = 2 * pi * static_cast<float>(s) / static_cast<float>(slices);
            object.vertices.push_back(Vec3{centre.x + radius * std::sin(polar) * std::cos(around),
                                           centre.y + radius * std::sin(polar) * std::sin(around),
                                           centre.z - radius * std::cos(polar)});
        }
    }
    object.vertices.push_back(Vec3{centre.x, centre.y, centre.z + radius});
    // The top pole is the last vertex, so the vertex count is also its number: 16 rings and 24
    // slices give 2 + 15 * 24 = 362.
    const auto top = static_cast<std::uint16_t>(object.vertices.size());
    // The count starts at 2 because the pole holds 1, and r starts at 1. With 24 slices, number(2,
    // 0) is 26, and number(2, 24) wraps to 26 as well.
    auto number = [&](int r, int s) {
        return static_cast<std::uint16_t>(2 + (r - 1) * slices + s % slices);
    };
    for (int s = 0; s < slices; ++s) {
        // The two caps take s and s + 1 in opposite order, so that both face outwards. The
        // repeated last corner marks a triangle.
        object.faces.push_back(WriterFace{{1, number(1, s + 1), number(1, s), number(1, s)}});
        object.faces.push_back(WriterFace{
            {top, number(rings - 1, s), number(rings - 1, s + 1), number(rings - 1, s + 1)}});
    }
    // These bands lie between rings r and r + 1, so they stop one short of the topmost ring, which
    // the cap already joins to the pole.
    for (int r = 1; r < rings - 1; ++r) {
        for (int s = 0; s < slices; ++s) {
            object.faces.push_back(WriterFace{
                {number(r, s), number(r, s + 1), number(r + 1, s + 1), number(r + 1, s)}});
        }
    }
    return object;
}

// An axis-aligned box from its low to its high corner: six quadrilaterals.
WriterObject box(Vec3 low, Vec3 high, std::int16_t index) {
    WriterObject object;
    object.index = index;
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 6 comes from
    // i = 5, hence high x, low y and high z.
    for (int i = 0; i < 8; ++i) {
        object.vertices.push_back(
            Vec3{(i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y, (i & 4) ? high.z : low.z});
    }
    // In order: low z, high z, low y, high y, low x, high x. The corners run counterclockwise seen
    // from outside; this holds as long as low lies below high on the three axes.
    const std::uint16_t faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                       {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
    for (const auto& face : faces)
        object.faces.push_back(WriterFace{{face[0], face[1], face[2], face[3]}});
    return object;
}

// A square pyramid standing on its base: four triangles and the base.
WriterObject pyramid(Vec3 base_centre, float half, float height, std::int16_t index) {
    WriterObject object;
    object.index = index;
    const float x = base_centre.x;
    const float y = base_centre.y;
    const float z = base_centre.z;
    object.vertices = {{x - half, y - half, z},
                       {x + half, y - half, z},
                       {x + half, y + half, z},
                       {x - half, y + half, z},
                       {x, y, z + height}};
    // Vertex 5 is the tip, repeated to mark the sides as triangles. The base runs 4, 3, 2, 1,
    // against the order of the vertices, so that it faces down.
    object.faces = {{{1, 2, 5, 5}}, {{2, 3, 5, 5}}, {{3, 4, 5, 5}}, {{4, 1, 5, 5}}, {{4, 3, 2, 1}}};
    return object;
}

WriterModel knot_model() {
    WriterModel model;
    model.objects.push_back(knot(120, 8, 3));
    return model;
}

WriterModel sphere_model() {
    WriterModel model;
    model.objects.push_back(sphere(Vec3{0, 0, 0}, 1, 16, 24, 4));
    return model;
}

WriterModel scene_model() {
    WriterModel model;
    model.objects.push_back(box(Vec3{-4, -4, -0.1f}, Vec3{4, 4, 0}, 8));
    model.objects.push_back(box(Vec3{-3, -3, 0}, Vec3{-1, -1, 2}, 9));
    model.objects.push_back(pyramid(Vec3{2, -2, 0}, 1, 2.5f, 12));
    model.objects.push_back(sphere(Vec3{2, 2, 1}, 1, 10, 16, 10));
    model.objects.push_back(box(Vec3{-2.5f, 1.5f, 0}, Vec3{-1.5f, 2.5f, 3}, 13));
    return model;
}

// The RAY reader mirrors y and raises z by one, and shows no triangle whose
// mean height lies below zero: the file holds the mirror image, lowered so
// that the model as read stands on z = 0.
WriterModel as_ray_file(WriterModel model) {
    // Starting from zero means that a model wholly above the ground keeps its height, while one
    // that reaches below is raised. The scene's lowest z is -0.1, so it is stored at -1 and read
    // back at 0.
    float lowest = 0;
    for (const WriterObject& object : model.objects)
        for (const Vec3& v : object.vertices)
            lowest = std::min(lowest, v.z);
    for (WriterObject& object : model.objects)
        for (Vec3& v : object.vertices)
            v = Vec3{v.x, -v.y, v.z - lowest - 1};
    return model;
}

bool save(const std::string& path, const void* data, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
        return false;
    }
    bool written = std::fwrite(data, 1, size, out) == size;
    // The file is closed first, so that it is closed even after a failed write. The result of
    // fclose counts too, because buffered data may reach the disk only then.
    written = std::fclose(out) == 0 && written;
    if (!written) std::fprintf(stderr, "make_samples: error writing %s\n", path.c_str());
    return written;
}

// Each object becomes a named object with one triangle mesh; a quadrilateral
// becomes two triangles. Colours follow the mesh order in 3DS files.
Model3ds as_3ds_model(const WriterModel& model) {
    Model3ds out;
    out.with_extras = true;
    for (std::size_t n = 0; n < model.objects.size(); ++n) {
        const WriterObject& object = model.objects[n];
        Mesh3ds mesh;
        mesh.vertices = object.vertices;
        for (const WriterFace& face : object.faces) {
            // Writer faces count vertices from 1, the 3DS mesh from 0.
            const auto corner = [&](int k) { return static_cast<std::uint16_t>(face.v[k] - 1); };
            mesh.faces.push_back(Face3ds{corner(0), corner(1), corner(2)});
            // The quadrilateral is split along the diagonal from corner 0 to corner 2, which keeps
            // its winding in both halves. Equal last corners mean a triangle, whose second half
            // would have no area.
            if (face.v[2] != face.v[3])
                mesh.faces.push_back(Face3ds{corner(0), corner(2), corner(3)});
        }
        Object3ds named;
        named.name = "object" + std::to_string(n + 1);
        named.meshes.push_back(std::move(mesh));
        out.objects.push_back(std::move(named));
    }
    return out;
}

bool save_bytes(const std::string& path, const Bytes& bytes) {
    return save(path, bytes.data(), bytes.size());
}

bool save_text(const std::string& path, const std::string& text) {
    return save(path, text.data(), text.size());
}

// The mesh formats: STL binary or text (a solid per object), OBJ, PLY in
// the encoding given, glTF (its buffer a data: URI) and GLB; all but STL Y-up.
bool save_meshes(const std::string& base, const WriterModel& model, bool binary_stl,
                 PlyEncoding ply) {
    // The turned copy serves OBJ, PLY and both glTF files; STL and 3MF get the model as it came,
    // with z up.
    const WriterModel y_up = as_y_up(model);
    const GltfParts glb = write_gltf_parts(y_up, "");
    // The chain stops at the first file that fails, and the later ones are then not written.
    return (binary_stl ? save_bytes(base + ".stl", write_stl_binary(model))
                       : save_text(base + ".stl", write_stl_text(model))) &&
           save_text(base + ".obj", write_obj(y_up)) &&
           save_bytes(base + ".ply", write_ply(y_up, ply)) &&
           save_text(base + ".gltf", write_gltf_embedded(y_up)) &&
           save_bytes(base + ".glb", write_glb(glb.json, glb.bin)) &&
           save_bytes(base + ".3mf", write_3mf(model));
}

bool save_all(const std::string& directory, const char* name, const WriterModel& model,
              ByteOrder order) {
    // The directory must exist already, since opening a file for writing does not create one.
    const std::string base = directory + "/" + name;
    const std::string raw = write_raw(model);
    // RAY alone needs a changed model. as_ray_file works on a copy, so the other writers still see
    // the original coordinates.
    const std::string ray = write_ray(as_ray_file(model));
    const Bytes pol = write_pol(model, order);
    const Bytes vol = write_vol(model, order);
    const Bytes zdf = write_zdf(model, order);
    const Bytes ac = write_ac(model);
    const Image3ds image = write_3ds_image(as_3ds_model(model));
    return save(base + ".3ds", image.bytes.data(), image.bytes.size()) &&
           save(base + ".raw", raw.data(), raw.size()) &&
           save(base + ".ray", ray.data(), ray.size()) &&
           save(base + ".pol", pol.data(), pol.size()) &&
           save(base + ".vol", vol.data(), vol.size()) &&
           save(base + ".zdf", zdf.data(), zdf.size()) && save(base + ".ac$", ac.data(), ac.size());
}

// Streams a knot tube of exactly count triangles as RAW text.
bool save_large_raw(const char* path, long count) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path);
        return false;
    }
    const int sides = 16;
    // Each segment yields 32 triangles, so this rounds count / 32 up, with at least three segments
    // to make a closed ring. A count of 100 gives 131 / 32 = 4 segments, room for 128 triangles;
    // the loops stop at 100 and leave the last segment partly open.
    const long segments = std::max(3L, (count + 2 * sides - 1) / (2 * sides));
    Vec3 ring[sides];
    Vec3 next[sides];
    std::string text;
    long written = 0;
    bool good = true;
    knot_ring(0, static_cast<int>(segments), sides, 0.4f, ring);
    for (long i = 0; written < count; ++i) {
        // The remainder takes the last segment back to ring 0, which closes the tube.
        knot_ring(static_cast<int>((i + 1) % segments), static_cast<int>(segments), sides, 0.4f,
                  next);
        for (int k = 0; k < sides && written < count; ++k) {
            const Vec3& a = ring[k];
            const Vec3& b = next[k];
            const Vec3& c = next[(k + 1) % sides];
            const Vec3& d = ring[(k + 1) % sides];
            append_raw_triangle(text, a, b, c);
            // The second half of a quadrilateral is written only if the count allows it, so an odd
            // count ends on a single triangle.
            if (++written < count) {
                append_raw_triangle(text, a, c, d);
                ++written;
            }
        }
        // The far ring becomes the near ring of the next segment, so two rings in memory are
        // enough for a tube of any length.
        std::copy(next, next + sides, ring);
        // The text goes out in pieces of a little over 1 MiB, which bounds the memory used. After
        // a failed write good stays false and no further piece is written.
        if (text.size() > (1u << 20)) {
            good = good && std::fwrite(text.data(), 1, text.size(), out) == text.size();
            text.clear();
        }
    }
    good = good && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    good = std::fclose(out) == 0 && good;
    if (!good) std::fprintf(stderr, "make_samples: error writing %s\n", path);
    return good;
}

// A knot tube of exactly count triangles as one 3MF mesh object, its
// vertices shared by the triangles around them.
bool save_large_3mf(const char* path, long count) {
    const int sides = 16;
    const long segments = std::max(3L, (count + 2 * sides - 1) / (2 * sides));
    WriterModel model;
    model.objects.emplace_back();
    // This reference points into model.objects, so no object may be added while it is in use.
    std::vector<Vec3>& vertices = model.objects[0].vertices;
    vertices.resize(static_cast<std::size_t>(segments * sides));
    for (long i = 0; i < segments; ++i)
        knot_ring(static_cast<int>(i), static_cast<int>(segments), sides, 0.4f,
                  &vertices[static_cast<std::size_t>(i * sides)]);
    // The model writer numbers vertices in 16 bits: the triangles are written here.
    std::string xml = write_3mf_model(model);
    std::string triangles;
    long written = 0;
    for (long i = 0; written < count; ++i) {
        for (int k = 0; k < sides && written < count; ++k) {
            // 3MF numbers vertices from 0, so there is no + 1 as in knot. The numbers are
            // formatted from long values and may pass 65535.
            const auto number = [&](long ii, int kk) {
                return std::to_string((ii % segments) * sides + kk % sides);
            };
            const std::string a = number(i, k), b = number(i + 1, k), c = number(i + 1, k + 1),
                              d = number(i, k + 1);
            triangles += "     <triangle v1=\"" + a + "\" v2=\"" + b + "\" v3=\"" + c + "\"/>\n";
            if (++written < count) {
                triangles +=
                    "     <triangle v1=\"" + a + "\" v2=\"" + c + "\" v3=\"" + d + "\"/>\n";
                ++written;
            }
        }
    }
    // This ties the function to the exact indentation and line break that write_3mf_model puts
    // out. If the line is not found, the function fails before it creates a file.
    const std::size_t at = xml.find("    <triangles>\n");
    if (at == std::string::npos) return false;
    // The searched line is 16 characters long: four spaces, eleven for the tag and the line break.
    // The triangles thus land right after it.
    xml.insert(at + 16, triangles);
    std::vector<ZipPart> parts = package_parts_3mf();
    parts.push_back({"3D/3dmodel.model", std::move(xml)});
    const Bytes bytes = write_zip(parts);
    // An empty result from write_zip counts as failure, and the file is then not opened.
    return !bytes.empty() && save_bytes(path, bytes);
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_samples DIRECTORY\n"
                 "       make_samples --raw-triangles COUNT FILE\n"
                 "       make_samples --3mf-triangles COUNT FILE\n");
    return 2;
}

}  // namespace

}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    // The argument count is tested first, so argv[1] is read only when it exists.
    const bool raw = argc == 4 && std::strcmp(argv[1], "--raw-triangles") == 0;
    if (raw || (argc == 4 && std::strcmp(argv[1], "--3mf-triangles") == 0)) {
        char* end = nullptr;
        long count = std::strtol(argv[2], &end, 10);
        // Rejects text without digits, text with anything after the number, such as 12x, and
        // counts below 1.
        if (end == argv[2] || *end != '\0' || count < 1) return usage();
        return (raw ? save_large_raw(argv[3], count) : save_large_3mf(argv[3], count)) ? 0 : 1;
    }
    if (argc != 2) return usage();
    const std::string directory = argv[1];
    // The three models differ in byte order and encoding on purpose of coverage: the set holds
    // both byte orders, both kinds of STL and the three PLY encodings. The first failure ends the
    // run with exit code 1; usage errors give 2.
    bool good = save_all(directory, "knot", knot_model(), ByteOrder::little) &&
                save_all(directory, "sphere", sphere_model(), ByteOrder::big) &&
                save_all(directory, "scene", scene_model(), ByteOrder::little) &&
                save_meshes(directory + "/knot", knot_model(), true, PlyEncoding::little) &&
                save_meshes(directory + "/sphere", sphere_model(), false, PlyEncoding::big) &&
                save_meshes(directory + "/scene", scene_model(), false, PlyEncoding::ascii);
    return good ? 0 : 1;
}
