// Loading on several threads gives exactly what one thread gives: the
// display list in its order, the vertex records, colours, bounds, the
// console (trace and percent counter included) and the memory account.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "model/parallel.h"
#include "model/pieces.h"

#include "load_fixture.h"
#include "tools/writers/writer_3ds.h"

namespace vt {
namespace {

// What a user and the rest of the program can see of a load.
struct LoadSeen {
    int code = 0;
    std::string console;
    std::uint64_t in_use = 0;
    std::int16_t build_failed = 0;
    std::vector<std::string> polygons;  // count, colour and the bits of every corner record
    std::string bounds;
};

std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::vector<std::string> display_list() {
    std::vector<std::string> out;
    for (std::int32_t k = 0; k < model_state().polygon_count; ++k) {
        PolygonRefs p;
        fetch_polygon_refs(k, p);
        char text[160];
        int length = std::snprintf(text, sizeof text, "%d %d", p.count, p.color);
        for (const Vec3* corner : p.corner) {
            length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                    " %08x,%08x,%08x", bits_of(corner->x), bits_of(corner->y),
                                    bits_of(corner->z));
        }
        out.emplace_back(text);
    }
    return out;
}

struct Setting {
    int threads;
    std::size_t piece_bytes;  // 0: the readers' own
    bool share = true;        // off: every object built by add_object, record by record
};

// One thread, every object built on the loading thread; one thread with
// pieces built whole; then pieces of every size from a few bytes to the
// readers' own, on two to eight threads.
const Setting settings[] = {{1, 0, false}, {1, 0}, {2, 7}, {3, 64}, {8, 1000}, {4, 0}};

struct LoadCase {
    const char* name;
    const char* file;
    std::function<std::string()> content;
    bool trace = false;
    bool swap = false;
    std::uint32_t room = 64u << 20;
    std::size_t polygons = 0;  // the display list's length, the box's six included, when given
};

class ParallelLoadTest : public LoadTest {
protected:
    LoadSeen load_with(const LoadCase& c, const Setting& setting) {
        reload_start(c.room);
        parallel_set_threads(setting.threads);
        piece_set_bytes(setting.piece_bytes);
        model_share_vertices(setting.share);
        viewer_options().trace_loading = c.trace ? 1 : 0;
        viewer_options().swap_yz = c.swap ? 1 : 0;
        LoadSeen seen;
        seen.code = load(path_of(c.file));
        seen.console = test_console();
        seen.in_use = memory_in_use();
        seen.build_failed = model_state().build_failed;
        if (seen.code == -1) seen.polygons = display_list();
        const ModelState& model = model_state();
        char bounds[128];
        std::snprintf(bounds, sizeof bounds, "%08x %08x %08x %08x %08x %08x",
                      bits_of(model.model_min.x), bits_of(model.model_min.y),
                      bits_of(model.model_min.z), bits_of(model.model_max.x),
                      bits_of(model.model_max.y), bits_of(model.model_max.z));
        seen.bounds = bounds;
        return seen;
    }

    void expect_same_on_every_setting(const LoadCase& c) {
        write_file(c.file, c.content());
        const LoadSeen one = load_with(c, settings[0]);
        if (c.polygons > 0) {
            EXPECT_EQ(one.polygons.size(), c.polygons) << c.name;
        }
        // The cases of too little memory stop the build part way.
        EXPECT_EQ(one.build_failed, std::string(c.name).find("out of memory") != std::string::npos)
            << c.name;
        for (const Setting& setting : settings) {
            const LoadSeen many = load_with(c, setting);
            const std::string where = std::string(c.name) + ", " + std::to_string(setting.threads) +
                                      " threads, pieces of " + std::to_string(setting.piece_bytes);
            EXPECT_EQ(many.code, one.code) << where;
            EXPECT_EQ(many.console, one.console) << where;
            EXPECT_EQ(many.in_use, one.in_use) << where;
            EXPECT_EQ(many.build_failed, one.build_failed) << where;
            EXPECT_EQ(many.bounds, one.bounds) << where;
            ASSERT_EQ(many.polygons.size(), one.polygons.size()) << where;
            for (std::size_t i = 0; i < one.polygons.size(); ++i)
                ASSERT_EQ(many.polygons[i], one.polygons[i]) << where << ", polygon " << i;
        }
    }
};

// A torus as an exporter writes its triangles, the numbers in "%f", every
// hundredth line a separator.
std::string raw_torus(int columns, int rows) {
    std::string text;
    char line[256];
    const auto point = [&](int i, int j, char* out) {
        const double u = 2 * M_PI * (i % columns) / columns, v = 2 * M_PI * (j % rows) / rows;
        return std::snprintf(out, 64, "%f %f %f", (200 + 60 * std::cos(u)) * std::cos(v),
                             (200 + 60 * std::cos(u)) * std::sin(v), 60 * std::sin(u));
    };
    int count = 0;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            for (int half = 0; half < 2; ++half) {
                int length = point(i, j, line);
                line[length++] = ' ';
                length += point(i + 1, j + half, line + length);
                line[length++] = ' ';
                length += point(i + 1 - half, j + 1, line + length);
                line[length++] = '\n';
                text.append(line, static_cast<std::size_t>(length));
                if (++count % 100 == 0) text += "object\n";
            }
        }
    }
    return text;
}

// Lines that each rule of the reader meets: returns in and between numbers,
// short and 14-character separators, lines missing numbers (they keep the
// line before's), bad and flat vertices, a line longer than any piece, a
// zero byte, then a byte 26 that ends the file.
std::string raw_hostile() {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        text += n + " 0 0 1 " + n + " 0 0 1 " + n + "\r\n";
        text += "\r\n\n";
        text += n + ".\r5 1 2 3 4 5 6 7 8\n";
        text += "1 2 3 4 5 6 " + n + "\n";  // numbers 8 and 9 from the line before
        text += "abcdefghijklmn\n";
        text += "1 2 3 4 5 6 7 8 x" + n + "\n";
        if (i % 7 == 0) text += "nan 1 2 3 4 5 6 7 8\n1 inf 2 3 4 5 6 7 8\n";
        if (i % 11 == 0) text += "0 0 0 1 1 1 2 2 2\n";  // collinear: disabled
        if (i % 50 == 0) text.append(3000, ' ').append("9 8 7 6 5 4 3 2 ").append(n).append("\n");
        if (i % 60 == 0) text += std::string("1 2 3 4\0 5 6 7 8 9 10\n", 22);
    }
    text += "9 9 9 8 8 8 7 7 1";
    text += '\x1a';
    text += "\n1 2 3 4 5 6 7 8 9\n";
    return text;
}

// More separators than object indexes: the index steps back past 32767.
std::string raw_many_separators() {
    std::string text;
    for (int i = 0; i < 40000; ++i) {
        text += '\n';
        if (i % 997 == 0)
            text += "1 2 3 " + std::to_string(i) + " 5 6 7 8 " + std::to_string(i) + "\n";
    }
    return text + "1 1 1 2 2 3 3 3 5";  // no line feed: not used
}

// Corner lines with short lines among them, heights below zero (index 0,
// not shown) and not numbers, returns, a triangle cut off at the end.
std::string ray_hostile() {
    std::string text = "header one\r\nh2\n\nfourth header line\n";
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i % 37);
        text += n + " 1 " + std::to_string(i % 5 - 2) + "\n";
        if (i % 3 == 0) text += "ab\n\r\n";
        text += "2 " + n + ".\r5 0.25\r\n";
        text += i % 13 == 0 ? "nan x\n" : "3 3 " + n + "\n";
        if (i % 17 == 0) text += "x\n1e39 2 3\n";
    }
    return text + "4 4 4\n5 5 5";
}

std::string ray_mesh() {
    std::string text = "a\nb\nc\nd\n";
    char line[96];
    for (int i = 0; i < 30000; ++i) {
        const int length = std::snprintf(line, sizeof line, "%f %f %f\n", std::sin(i * 0.01) * 50,
                                         std::cos(i * 0.013) * 50, std::sin(i * 0.007) * 3);
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

// A binary STL torus of about 30,000 triangles, more than a staging area's
// worth, with a triangle of a bad corner (not a number, infinite) every
// 1,000th and at each of edges, and a flat one every 700th.
std::string stl_torus(std::vector<std::uint32_t> edges = {}) {
    const int columns = 100, rows = 150;
    const std::uint32_t count = 2 * columns * rows;
    std::string bytes(80, ' ');
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    const auto point = [&](int i, int j, float* out) {
        const double u = 2 * M_PI * (i % columns) / columns, v = 2 * M_PI * (j % rows) / rows;
        out[0] = static_cast<float>((200 + 60 * std::cos(u)) * std::cos(v));
        out[1] = static_cast<float>((200 + 60 * std::cos(u)) * std::sin(v));
        out[2] = static_cast<float>(60 * std::sin(u));
    };
    std::uint32_t t = 0;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            for (int half = 0; half < 2; ++half, ++t) {
                float record[12] = {};
                point(i, j, record + 3);
                point(i + 1, j + half, record + 6);
                point(i + 1 - half, j + 1, record + 9);
                const bool edge = std::find(edges.begin(), edges.end(), t) != edges.end();
                if (t % 1000 == 999 || edge) record[4 + t % 3] = t % 2 ? NAN : INFINITY;
                if (t % 700 == 0) std::memcpy(record + 9, record + 6, 12);
                bytes.append(reinterpret_cast<const char*>(record), sizeof record);
                bytes.append(2, '\0');
            }
        }
    }
    return bytes;
}

// OBJ of every statement the reader meets: a byte-order mark, vertices
// with a fourth number and none, faces of every corner form and count,
// numbers counted back, beyond the vertices read and not numbers, lines
// continued by a backslash, returns, comments, objects named before and
// after faces, more faces than one pass holds, a last line without its end.
std::string obj_hostile() {
    std::string text = "\xEF\xBB\xBF# made by hand\r\nmtllib a.mtl\n";
    for (int i = 0; i < 6000; ++i) {
        const std::string n = std::to_string(i);
        text += "v " + n + " " + std::to_string(i % 17) + " " + std::to_string(i % 5) + " 1\n";
        text += i % 9 == 0 ? "v 1 2\\\n 3\r\n" : "v " + n + ".5 0 " + n + "\n";
        text += "vt 0 1\nvn 0 0 1\n";
        if (i < 2) continue;
        text += "f -1 -2 -3\n";
        text += "f " + std::to_string(2 * i) + "/1 " + std::to_string(2 * i - 1) + "/1/1 " +
                std::to_string(2 * i - 2) + "//1 # three\n";
        if (i % 7 == 0) text += "f 1 2 \\\r\n 3 4 5 6\n";  // six corners, continued
        if (i % 11 == 0) text += "f 1 2 99999999\nf 1 x 3\nf 1 2\nf\n";
        if (i % 13 == 0) text += "f 1 2 3 4\n";
        if (i % 500 == 0) text += "o part" + n + "\ng\nusemtl red\n";
        if (i % 700 == 0) text += "f 1 nan 3\nv nan 0 0\nf -1 1 2\n";
    }
    return text + "f 1 2 3";
}

// OBJ over several face pieces: each step's good triangle, counted back,
// then a face naming the vertex the next step reads (dropped, though the
// vertex is read by the time the file ends), groups and materials across
// pieces, and now and then a bad corner (its face dropped).
constexpr int obj_steps = 30000;
std::string obj_forward() {
    std::string text;
    std::uint32_t read = 0;
    for (int i = 0; i < obj_steps; ++i) {
        const std::string n = std::to_string(i);
        if (i % 777 == 5) {
            text += "v nan 0 0\nv 1 1 1\nv 2 1 1\nf -1 -2 -3\n";
            read += 3;
        }
        text += "v " + n + " 0 0\nv " + n + " 1 0\nv " + n + " 0 1\nf -1 -2 -3\n";
        read += 3;
        text += "f 1 2 " + std::to_string(read + 1) + "\n";
        if (i % 1000 == 999) text += i % 2000 == 999 ? "g part\n" : "usemtl blue\n";
    }
    return text;
}

// Text STL of every rule the reader keeps: solids named and not, words in
// any case and spacing, returns, exponents, facets of two and four corners,
// a vertex short of numbers, numbers over lines and glued to the next word, a fourth corner's too,
// bad and flat corners, words outside facets, more triangles than one pass
// holds, a facet cut off by the file's end.
std::string stl_text_hostile() {
    std::string text = "  \n solid first part \r\n";
    for (int i = 0; i < 9000; ++i) {
        const std::string n = std::to_string(i % 97), m = std::to_string(i % 13);
        text +=
            i % 2 ? "facet normal 0 0 1\n outer loop\n" : "FaCeT  NORMAL 0 0 1\r\n\tOuter Loop\r\n";
        text += "  vertex " + n + " 1.5e1 " + m + "\n";
        text += i % 5 == 0 ? "vertex\n" + m + "\n2\n 3\n" : "vertex 2 " + n + " 0.25E-1\r\n";
        if (i % 9 != 0) text += "   VERTEX 3 3 " + m + "\n";
        if (i % 17 == 0) text += "vertex 4 4 4\n";  // four corners: dropped
        if (i % 19 == 0) text += "vertex 1 2\n";    // too few numbers: dropped
        if (i % 23 == 0) text += "vertex 1 nan 2\nvertex inf 1 1\n";
        if (i % 29 == 0) text += "vertex 1 1 1\nvertex 1 1 1\n";
        text += i % 31 == 0 ? "vertex 5 5 5endfacet\n" : "endloop\nendfacet\n";
        if (i % 41 == 0) {
            // A fourth corner takes no numbers: its glued word is no end.
            text += "facet\nvertex 1 1 1\nvertex 2 2 2\nvertex 3 3 3\nvertex 4 4 4endfacet\n";
            text += "vertex 5 5 5\nvertex 6 6 6\nvertex 7 7 7\nendfacet\n";
        }
        if (i % 37 == 0) text += "endloop endfacet junk vertex 7 7 7 vertex 8 8 8 endfacet\n";
        if (i % 1500 == 0) text += "endsolid first\nsolid\t s" + n + "  \n";
        if (i % 2200 == 0) text += "endsolid\nvertex 1 2 3 vertex 4 5 6\nsolid\n";
    }
    return text +
           "facet normal 0 0 0 outer loop vertex 1 2 3 vertex 4 5 6 vertex 7 8 9 endloop endfacet";
}

// Objects of every kind the binary readers meet: a torus of quadrilaterals
// and triangles over many pieces, single faces, an empty object, faces that
// name vertex 0 or one past the object's, a flat face, corners not a number
// and infinite (their objects add nothing), indexes of 0, below 0 and beyond
// the colours.
WriterModel binary_objects(int columns, int rows) {
    WriterModel model;
    WriterObject torus;
    torus.index = 3;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const double u = 2 * M_PI * i / columns, v = 2 * M_PI * j / rows;
            torus.vertices.push_back({static_cast<float>((200 + 60 * std::cos(u)) * std::cos(v)),
                                      static_cast<float>((200 + 60 * std::cos(u)) * std::sin(v)),
                                      static_cast<float>(60 * std::sin(u))});
        }
    }
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const auto at = [&](int a, int b) {
                return static_cast<std::uint16_t>(1 + (b % rows) * columns + a % columns);
            };
            const std::uint16_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1),
                                d = at(i, j + 1);
            if ((i + j) % 3 == 0) {
                torus.faces.push_back({{a, b, c, c}});
                torus.faces.push_back({{a, c, d, d}});
            } else {
                torus.faces.push_back({{a, b, c, d}});
            }
        }
    }
    torus.faces.push_back({{1, 1, 2, 2}});  // flat
    torus.faces.push_back({{0, 1, 2, 2}});  // vertex 0
    const auto past = static_cast<std::uint16_t>(torus.vertices.size() + 1);
    torus.faces.push_back({{1, 2, past, past}});
    const WriterObject triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, 3}}}, 1};
    for (std::int16_t index : {1, 0, -4, 14, 15, 400, 32767}) {
        WriterObject object = triangle;
        object.index = index;
        object.vertices[0].z = index;
        model.objects.push_back(object);
        if (index == 14) model.objects.push_back(torus);
        if (index == 15) model.objects.push_back(WriterObject{{}, {}, 5});
    }
    // A bad corner skips the faces of its object.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        WriterObject object = triangle;
        object.vertices[1].y = bad;
        model.objects.push_back(object);
    }
    return model;
}

using BinaryWriter = Bytes (*)(const WriterModel&, ByteOrder);

// A file of the objects above, less cut bytes at its end, with a last object
// of extra vertices (a count beyond what VOL holds) behind them when asked.
std::function<std::string()> binary_file(BinaryWriter write, ByteOrder order, std::size_t cut,
                                         std::uint16_t extra = 0) {
    return [=] {
        WriterModel model = binary_objects(60, 40);
        if (extra > 0) {
            WriterObject big;
            big.vertices.assign(extra, Vec3{1, 2, 3});
            big.faces.push_back({{1, 2, 3, 3}});
            model.objects.push_back(big);
            model.objects.push_back(model.objects[0]);
        }
        const Bytes bytes = write(model, order);
        return std::string(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
    };
}

// Objects of no vertices and no faces around one triangle: runs of
// pieces may hold empty objects alone.
std::string pol_of_empty_objects() {
    WriterModel model;
    const WriterObject empty{{}, {}, 2};
    const WriterObject triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, 3}}}, 1};
    model.objects = {empty, empty, empty, triangle, empty, empty};
    const Bytes bytes = write_pol(model, ByteOrder::little);
    return std::string(bytes.begin(), bytes.end());
}

// AC holds bare triangles: the faces that name no vertex of their object
// have none to give.
std::function<std::string()> ac_file(std::size_t cut) {
    const auto write = [](const WriterModel& model, ByteOrder) {
        WriterModel whole = model;
        for (WriterObject& object : whole.objects) {
            std::erase_if(object.faces, [&](const WriterFace& face) {
                return std::any_of(std::begin(face.v), std::end(face.v), [&](std::uint16_t v) {
                    return v == 0 || v > object.vertices.size();
                });
            });
        }
        return write_ac(whole);
    };
    return binary_file(write, ByteOrder::little, cut);
}

// 3DS objects of one or more meshes (a grid larger than many pieces among
// them), chunks to skip, a light, a mesh without faces, a corner not a
// number, and a mesh whose second lists replace its first.
Image3ds tds_objects() {
    Model3ds model;
    model.with_extras = true;
    Mesh3ds grid;
    grid.with_extras = true;
    const int columns = 50, rows = 40;
    for (int row = 0; row <= rows; ++row) {
        for (int column = 0; column <= columns; ++column) {
            const float x = static_cast<float>(column), y = static_cast<float>(row);
            grid.vertices.push_back({x, y, std::sin(x * 0.3f) * std::cos(y * 0.2f)});
        }
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const auto a = static_cast<std::uint16_t>(row * (columns + 1) + column);
            const auto d = static_cast<std::uint16_t>(a + columns + 1);
            grid.faces.push_back({a, static_cast<std::uint16_t>(a + 1), d, 7});
            grid.faces.push_back(
                {static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(d + 1), d, 7});
        }
    }
    Mesh3ds triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.faces = {{0, 1, 2, 7}, {0, 1, 1, 7}, {0, 1, 9, 7}};
    Mesh3ds bad = triangle;
    bad.vertices[2].x = NAN;
    Mesh3ds no_faces = triangle;
    no_faces.has_face_list = false;
    for (int i = 0; i < 5; ++i) {
        Object3ds object;
        object.name = "part" + std::to_string(i);
        object.meshes = {triangle, i == 2 ? grid : bad, no_faces, triangle};
        model.objects.push_back(object);
        Object3ds light;
        light.name = "lamp";
        light.kind = ObjectKind3ds::light;
        if (i == 1) model.objects.push_back(light);
    }
    Image3ds image = write_3ds_image(model);
    // The last mesh's lists again, read later: they replace the first.
    Image3ds again;
    write_3ds_vertex_list(again, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {5, 5, 6}});
    write_3ds_face_list(again, {{0, 1, 3, 7}, {3, 2, 1, 7}}, false);
    const std::size_t mesh = chunk_3ds_offset(image, 0x4100, 19);
    const std::size_t mesh_end =
        mesh + (image.bytes[mesh + 2] | image.bytes[mesh + 3] << 8 | image.bytes[mesh + 4] << 16);
    image.bytes.insert(image.bytes.begin() + static_cast<std::ptrdiff_t>(mesh_end),
                       again.bytes.begin(), again.bytes.end());
    for (std::uint16_t id : {0x4D4D, 0x3D3D, 0x4000, 0x4100}) {
        std::size_t at = SIZE_MAX;
        for (std::size_t nth = 0;; ++nth) {  // the last chunk of the id before the lists
            const std::size_t next = chunk_3ds_offset(image, id, nth);
            if (next == SIZE_MAX || next > mesh) break;
            at = next;
        }
        patch_3ds_u32(image, at + 2,
                      (image.bytes[at + 2] | image.bytes[at + 3] << 8 | image.bytes[at + 4] << 16) +
                          static_cast<std::uint32_t>(again.bytes.size()));
    }
    return image;
}

std::function<std::string()> tds_file(std::size_t cut, bool counts_beyond = false) {
    return [=] {
        Image3ds image = tds_objects();
        if (counts_beyond) {
            for (std::uint16_t id : {0x4110, 0x4120}) {
                for (std::size_t nth = 0; nth < 30; nth += 3) {
                    const std::size_t at = chunk_3ds_offset(image, id, nth);
                    if (at != SIZE_MAX) image.bytes[at + 6] = image.bytes[at + 7] = 0xFF;
                }
            }
        }
        return std::string(image.bytes.begin(),
                           image.bytes.end() - static_cast<std::ptrdiff_t>(cut));
    };
}

// More meshes than object indexes, most of them empty: the mesh number
// steps back past 32767, the walk handing its steps over in several batches.
std::string tds_many_meshes() {
    Image3ds image;
    const std::size_t main = chunk_3ds_open(image, 0x4D4D);
    const std::size_t editor = chunk_3ds_open(image, 0x3D3D);
    const std::size_t object = chunk_3ds_open(image, 0x4000);
    image.bytes.push_back(0);
    for (int i = 0; i < 70000; ++i) {
        const std::size_t mesh = chunk_3ds_open(image, 0x4100);
        if (i % 997 == 0) {
            const float z = static_cast<float>(i);
            write_3ds_vertex_list(image, {{0, 0, z}, {1, 0, z}, {0, 1, z}});
            write_3ds_face_list(image, {{0, 1, 2, 7}}, false);
        }
        chunk_3ds_close(image, mesh);
    }
    for (std::size_t open : {object, editor, main})
        chunk_3ds_close(image, open);
    return std::string(image.bytes.begin(), image.bytes.end());
}

// A mesh whose vertex list holds no vertex but whose faces name some,
// before a mesh of one triangle: the first builds nothing.
std::string tds_empty_vertex_list() {
    Mesh3ds empty;
    empty.faces = {{0, 1, 2, 7}};
    Mesh3ds triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.faces = {{0, 1, 2, 7}};
    Object3ds object;
    object.name = "hollow";
    object.meshes = {empty, triangle};
    Model3ds model;
    model.objects.push_back(object);
    const Image3ds image = write_3ds_image(model);
    return std::string(image.bytes.begin(), image.bytes.end());
}

// PLY data in one of its three encodings, written value by value.
enum class PlyData { ascii, little, big };

struct PlyOut {
    PlyData data;
    std::string bytes;
    // A text value ends with a blank unless told otherwise (text entries
    // may run over lines or share one).
    template <typename T>
    void put(T value, const char* after = " ") {
        if (data == PlyData::ascii) {
            if constexpr (std::is_floating_point_v<T>) {
                char text[64];
                std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
                bytes += text;
            } else {
                bytes += std::to_string(value);
            }
            bytes += after;
            return;
        }
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof raw);
        if (data == PlyData::big) std::reverse(raw, raw + sizeof raw);
        bytes.append(raw, sizeof raw);
    }
};

struct PlyShape {
    PlyData data = PlyData::little;
    bool mixed = false;        // faces of three to six corners, bad numbers, bad and flat vertices
    bool extras = false;       // other properties and an element of lists between
    bool faces_first = false;  // the face element before the vertices
    bool crlf = false;         // text: lines end in CRLF, header included
    bool ragged = false;       // text: entries over lines and several on one line
    std::uint64_t face_count = 0;  // 0: as many as written
    std::size_t cut = 0;           // bytes cut off the end
    bool no_faces = false;         // vertices only
};

// A torus grid in mesh order as PLY: 120 × 90 vertices and its triangles
// (about 21,600 faces, more than a staging area's worth), in the shape asked.
std::string ply_torus(const PlyShape& shape) {
    const int columns = 120, rows = 90;
    const int vertex_count = columns * rows;
    const bool text = shape.data == PlyData::ascii;
    const char* line_end = shape.crlf ? "\r\n" : "\n";
    PlyOut vertices{shape.data, {}};
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const double u = 2 * M_PI * i / columns, v = 2 * M_PI * j / rows;
            double xyz[3] = {(200 + 60 * std::cos(u)) * std::cos(v),
                             (200 + 60 * std::cos(u)) * std::sin(v), 60 * std::sin(u)};
            const int n = j * columns + i;
            if (shape.mixed && n % 997 == 5) xyz[n % 3] = n % 2 ? NAN : -INFINITY;
            if (shape.extras) {
                vertices.put(static_cast<std::uint8_t>(n % 256));
                vertices.put(xyz[0]), vertices.put(xyz[1]), vertices.put(xyz[2]);
                vertices.put(static_cast<std::int16_t>(-n % 300), "");
            } else {
                vertices.put(static_cast<float>(xyz[0])), vertices.put(static_cast<float>(xyz[1]));
                vertices.put(static_cast<float>(xyz[2]), "");
            }
            if (text) vertices.bytes += shape.ragged && n % 3 == 1 ? "  " : line_end;
        }
    }
    PlyOut faces{shape.data, {}};
    std::uint64_t written = 0;
    const auto number = [&](int i, int j) { return (j % rows) * columns + i % columns; };
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const int quad[4] = {number(i, j), number(i + 1, j), number(i + 1, j + 1),
                                 number(i, j + 1)};
            std::vector<std::vector<std::int32_t>> made;
            const int n = j * columns + i;
            if (shape.mixed && n % 7 == 0) {
                made.push_back({quad[0], quad[1], quad[2], quad[3]});
            } else if (shape.mixed && n % 13 == 0) {
                // Concave: the middle of the quad's diagonal pulled in.
                made.push_back({quad[0], quad[1], number(i + 3, j + 3), quad[2], quad[3]});
                made.push_back({quad[0], quad[1], quad[2], quad[0], quad[1], quad[3]});
            } else {
                made.push_back({quad[0], quad[1], quad[2]});
                made.push_back({quad[0], quad[2], quad[3]});
            }
            if (shape.mixed && n % 50 == 3) made.push_back({quad[0], vertex_count, quad[2]});
            if (shape.mixed && n % 50 == 4) made.push_back({quad[0], -1, quad[2]});
            if (shape.mixed && n % 61 == 0) made.push_back({quad[0], quad[1]});
            if (shape.mixed && n % 67 == 0) made.push_back({quad[0], quad[0], quad[1]});  // flat
            for (const std::vector<std::int32_t>& face : made) {
                const bool split = shape.ragged && written % 5 == 2;
                faces.put(static_cast<std::uint8_t>(face.size()), split ? "\n" : " ");
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const bool last = k + 1 == face.size();
                    if (shape.extras) {
                        faces.put(static_cast<std::uint32_t>(face[k]), last ? "" : " ");
                    } else {
                        faces.put(face[k], last ? "" : " ");
                    }
                }
                if (shape.extras) {
                    if (text) faces.bytes += ' ';
                    faces.put(static_cast<float>(written) / 4, "");
                }
                if (text) faces.bytes += shape.ragged && written % 4 == 1 ? "\t " : line_end;
                ++written;
            }
        }
    }
    PlyOut others{shape.data, {}};
    for (int e = 0; e < 300; ++e) {
        others.put(static_cast<std::int32_t>(e));
        others.put(static_cast<std::uint16_t>(e % 4));
        for (int k = 0; k < e % 4; ++k)
            others.put(static_cast<double>(k) / 3);
        if (text) others.bytes += line_end;
    }
    const char* format = text                            ? "ascii"
                         : shape.data == PlyData::little ? "binary_little_endian"
                                                         : "binary_big_endian";
    const std::string vertex_head =
        shape.extras ? "element vertex " + std::to_string(vertex_count) +
                           "\nproperty uchar red\nproperty double x\nproperty float64 y\n"
                           "property double z\nproperty short w\n"
                     : "element vertex " + std::to_string(vertex_count) +
                           "\nproperty float x\nproperty float32 y\nproperty float z\n";
    const std::string face_head =
        "element face " + std::to_string(shape.face_count ? shape.face_count : written) +
        (shape.extras ? "\nproperty list uint8 uint vertex_index\nproperty float quality\n"
                      : "\nproperty list uchar int vertex_indices\n");
    const std::string other_head =
        "element edge 300\nproperty int id\nproperty list ushort double weights\n";
    std::string head = std::string("ply\nformat ") + format + " 1.0\ncomment made by hand\n";
    std::string body;
    if (shape.faces_first) {
        head += face_head + vertex_head;
        body = faces.bytes + vertices.bytes;
    } else if (shape.extras) {
        head += vertex_head + other_head + face_head;
        body = vertices.bytes + others.bytes + faces.bytes;
    } else if (shape.no_faces) {
        head += vertex_head;
        body = vertices.bytes;
    } else {
        head += vertex_head + face_head;
        body = vertices.bytes + faces.bytes;
    }
    head += "obj_info one\nend_header\n";
    if (shape.crlf) {
        std::string turned;
        for (char c : head)
            turned += c == '\n' ? std::string("\r\n") : std::string(1, c);
        head = turned;
    }
    std::string file = head + body;
    file.resize(file.size() - std::min(shape.cut, file.size()));
    return file;
}

PlyShape ply_shape(PlyData data, bool mixed, bool extras) {
    PlyShape shape;
    shape.data = data;
    shape.mixed = mixed;
    shape.extras = extras;
    return shape;
}

TEST_F(ParallelLoadTest, ReadersGiveWhatOneThreadGives) {
    const LoadCase cases[] = {
        {"RAW torus", "torus.raw", [] { return raw_torus(60, 80); }},
        {"RAW hostile", "hostile.raw", raw_hostile},
        {"RAW hostile, traced", "hostile.raw", raw_hostile, true},
        {"RAW hostile, y and z swapped", "hostile.raw", raw_hostile, false, true},
        {"RAW past the largest object index", "many.raw", raw_many_separators},
        // The records of about 2,000 triangles: the rest is not built.
        {"RAW out of memory", "torus.raw", [] { return raw_torus(60, 80); }, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 2000 * 108},
        {"RAW of blank lines only", "blank.raw", [] { return std::string(5000, '\n'); }},
        {"RAW empty", "empty.raw", [] { return std::string(); }},
        {"RAY mesh", "mesh.ray", ray_mesh},
        {"RAY hostile", "hostile.ray", ray_hostile},
        {"RAY hostile, traced", "hostile.ray", ray_hostile, true},
        {"RAY header cut off", "short.ray", [] { return std::string("a\nb\nc"); }},
        {"OBJ of many faces", "faces.obj",
         [] {
             // Several passes' worth of faces over few vertices.
             std::string text;
             for (int i = 0; i < 200; ++i)
                 text += "v " + std::to_string(i % 20) + " " + std::to_string(i / 20) + " " +
                         std::to_string(i % 7) + "\n";
             for (int i = 0; i < 60000; ++i)
                 text += "f " + std::to_string(1 + i % 180) + " " + std::to_string(2 + i % 180) +
                         " " + std::to_string(21 + i % 180) + "\n";
             return text;
         }},
        {"OBJ hostile", "hostile.obj", obj_hostile},
        {"OBJ hostile, traced", "hostile.obj", obj_hostile, true},
        {"OBJ hostile, y and z swapped", "hostile.obj", obj_hostile, false, true},
        {"OBJ out of memory", "hostile.obj", obj_hostile, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 12 * 16384 + 3000 * 64},
        {"OBJ of faces before their vertices", "forward.obj", obj_forward, false, false, 64u << 20,
         obj_steps + 6},
        // Room for some 15,000 triangles: the build stops in a later piece.
        {"OBJ out of memory past its first pieces", "forward.obj", obj_forward, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 12 * 131072 + 15000 * 64},
        // 30,000 triangles, the 30 of a bad corner dropped, and the box.
        {"binary STL torus", "torus.stl", [] { return stl_torus(); }, false, false, 64u << 20,
         29976},
        {"binary STL torus, y and z swapped", "torus.stl", [] { return stl_torus(); }, false, true},
        {"binary STL torus, traced", "torus.stl", [] { return stl_torus(); }, true},
        // The reader's pieces are of 8,192 triangles.
        {"binary STL, bad corners at the pieces' edges", "edges.stl",
         [] {
             return stl_torus({0, 8191, 8192, 16383, 16384, 29999});
         },
         false, false, 64u << 20, 29971},
        {"text STL hostile", "hostile.stl", stl_text_hostile},
        {"text STL hostile, traced", "hostile.stl", stl_text_hostile, true},
        {"text STL hostile, y and z swapped", "hostile.stl", stl_text_hostile, false, true},
        {"text STL out of memory", "hostile.stl", stl_text_hostile, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 3000 * 64},
        {"text STL of no words", "blank.stl",
         [] { return std::string(3000, ' ') + std::string(2, '\n'); }},
        {"binary STL out of memory", "torus.stl", [] { return stl_torus(); }, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 9000 * 64},
        {"POL little-endian", "objects.pol", binary_file(write_pol, ByteOrder::little, 0)},
        {"POL of empty objects", "empty.pol", pol_of_empty_objects},
        {"POL big-endian, cut off", "objects.pol", binary_file(write_pol, ByteOrder::big, 7)},
        {"POL big-endian, traced", "objects.pol", binary_file(write_pol, ByteOrder::big, 0), true},
        {"POL of a count beyond the file", "objects.pol",
         binary_file(write_pol, ByteOrder::little, 30, 65535)},
        {"POL out of memory", "objects.pol", binary_file(write_pol, ByteOrder::little, 0), false,
         false, 3 * 262140 + 524280 + 65535 * 8 + 100 * 64},
        {"VOL big-endian", "objects.vol", binary_file(write_vol, ByteOrder::big, 0)},
        {"VOL little-endian, cut off in a head", "objects.vol",
         binary_file(write_vol, ByteOrder::little, 37)},
        {"VOL of a count too large, traced", "objects.vol",
         binary_file(write_vol, ByteOrder::big, 0, 40000), true},
        {"VOL of a count too large in a head cut off", "objects.vol",
         [] {
             std::string bytes = binary_file(write_vol, ByteOrder::big, 0)();
             return bytes + std::string("\0\0\x90", 3);
         }},
        {"ZDF little-endian", "objects.zdf", binary_file(write_zdf, ByteOrder::little, 0)},
        {"ZDF big-endian, cut off", "objects.zdf", binary_file(write_zdf, ByteOrder::big, 1)},
        {"ZDF of a count beyond the file, traced", "objects.zdf",
         binary_file(write_zdf, ByteOrder::big, 100, 30000), true},
        {"AC", "objects.ac$", ac_file(0)},
        {"AC cut off", "objects.ac$", ac_file(35)},
        {"AC out of memory", "objects.ac$", ac_file(0), false, false,
         3 * 262140 + 524280 + 65535 * 8 + 1000 * 64},
        {"AC of its header only", "short.ac$", [] { return std::string(45, 'a'); }},
        {"3DS", "objects.3ds", tds_file(0)},
        {"3DS, traced", "objects.3ds", tds_file(0), true},
        {"3DS cut off", "objects.3ds", tds_file(4000)},
        {"3DS of counts beyond their chunks", "objects.3ds", tds_file(0, true)},
        {"3DS of more meshes than indexes", "many.3ds", tds_many_meshes},
        {"3DS of an empty vertex list", "hollow.3ds", tds_empty_vertex_list},
        {"3DS out of memory", "objects.3ds", tds_file(0), false, false,
         3 * 262140 + 524280 + 65535 * 8 + 1000 * 64},
    };
    for (const LoadCase& c : cases)
        expect_same_on_every_setting(c);
}

TEST_F(ParallelLoadTest, RawFillsThreeCornersOfTheStageAndNoMore) {
    // A RAW line is one triangle: its nine numbers go to the staging area's
    // first three corners, on every road, and what lies past them is left.
    const std::string path = write_file("torus.raw", raw_torus(10, 10));
    for (const Setting& setting : settings) {
        reload_start();
        parallel_set_threads(setting.threads);
        piece_set_bytes(setting.piece_bytes);
        ASSERT_TRUE(model_stage_take());
        ModelState& model = model_state();
        for (float* axis : {model.stage_x, model.stage_y, model.stage_z})
            std::fill(axis + 3, axis + 16, 12345.0f);
        File* file = file_open(path.c_str(), "rt");
        ASSERT_NE(file, nullptr);
        file_buffer_attach(file);
        read_raw(file);
        file_close(file);
        for (float* axis : {model.stage_x, model.stage_y, model.stage_z})
            EXPECT_EQ(std::count(axis + 3, axis + 16, 12345.0f), 13) << setting.threads;
        model_stage_give();
    }
}

TEST_F(ParallelLoadTest, PlyGivesWhatOneThreadGives) {
    const LoadCase cases[] = {
        {"binary PLY torus", "torus.ply",
         [] { return ply_torus(ply_shape(PlyData::little, false, false)); }},
        {"binary PLY torus, big-endian, y and z swapped", "torus.ply",
         [] { return ply_torus(ply_shape(PlyData::big, false, false)); }, false, true},
        {"binary PLY of mixed faces, other properties and elements", "mixed.ply",
         [] { return ply_torus(ply_shape(PlyData::little, true, true)); }},
        {"binary PLY of mixed faces, big-endian, traced", "mixed.ply",
         [] { return ply_torus(ply_shape(PlyData::big, true, true)); }, true},
        {"binary PLY of mixed faces in the fast layout", "mixed.ply",
         [] { return ply_torus(ply_shape(PlyData::little, true, false)); }},
        {"binary PLY, faces before the vertices", "first.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::little, true, false);
             shape.faces_first = true;
             return ply_torus(shape);
         }},
        {"binary PLY cut off within the faces", "cut.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::big, true, true);
             shape.cut = 40000;
             return ply_torus(shape);
         }},
        {"binary PLY of faces counted beyond the file", "beyond.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::little, false, false);
             shape.face_count = 4000000000u;
             return ply_torus(shape);
         }},
        {"binary PLY out of memory", "torus.ply",
         [] { return ply_torus(ply_shape(PlyData::little, true, false)); }, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 12 * 16384 + 3000 * 64},
        {"text PLY torus", "torus.ply",
         [] { return ply_torus(ply_shape(PlyData::ascii, false, false)); }},
        {"text PLY hostile: CRLF, entries over lines and sharing them, faces first", "hostile.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::ascii, true, true);
             shape.crlf = shape.ragged = shape.faces_first = true;
             return ply_torus(shape);
         }},
        {"text PLY ragged, other elements, y and z swapped", "ragged.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::ascii, true, true);
             shape.ragged = true;
             return ply_torus(shape);
         },
         false, true},
        {"text PLY cut off within the faces, traced", "cut.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::ascii, true, false);
             shape.ragged = true;
             shape.cut = 30000;
             return ply_torus(shape);
         },
         true},
        {"text PLY of a word that is no number", "word.ply",
         [] {
             std::string text = ply_torus(ply_shape(PlyData::ascii, true, false));
             return text.replace(text.size() / 2, 1, "x");
         }},
        {"text PLY out of memory", "torus.ply",
         [] { return ply_torus(ply_shape(PlyData::ascii, true, false)); }, false, false,
         3 * 262140 + 524280 + 65535 * 8 + 12 * 16384 + 3000 * 64},
        {"PLY of vertices only", "points.ply",
         [] {
             PlyShape shape = ply_shape(PlyData::ascii, false, false);
             shape.no_faces = true;
             return ply_torus(shape);
         }},
    };
    for (const LoadCase& c : cases)
        expect_same_on_every_setting(c);
}

TEST_F(ParallelLoadTest, ThreadCountFromTheEnvironment) {
    // A whole number from 1 counts; anything else leaves the cores.
    const std::pair<const char*, int> cases[] = {{"1", 1},  {"6", 6},   {"0", -1},
                                                 {"x", -1}, {"3x", -1}, {"-2", -1}};
    for (const auto& [text, threads] : cases) {
        setenv("VARNETIDE_THREADS", text, 1);
        parallel_set_threads(0);
        if (threads > 0) {
            EXPECT_EQ(parallel_threads(), threads) << text;
        } else {
            EXPECT_GE(parallel_threads(), 1) << text;
        }
        parallel_set_threads(2);
        EXPECT_EQ(parallel_threads(), 2) << text;
    }
    unsetenv("VARNETIDE_THREADS");
}

TEST_F(ParallelLoadTest, PiecesAreCommittedInOrderOnTheCaller) {
    // Work of uneven length on eight threads; the commits see every piece
    // once, in order, each after its own work.
    parallel_set_threads(8);
    constexpr std::size_t count = 500;
    std::vector<std::size_t> slot_piece(5, count);
    std::vector<std::size_t> committed;
    parallel_pieces(
        count, slot_piece.size(),
        [&](std::size_t piece, std::size_t slot) {
            volatile std::size_t spin = 0;
            for (std::size_t i = 0; i < (piece * 7919) % 20000; ++i)
                spin = spin + i;
            slot_piece[slot] = piece;
        },
        [&](std::size_t piece, std::size_t slot) {
            EXPECT_EQ(slot_piece[slot], piece);
            committed.push_back(piece);
        });
    ASSERT_EQ(committed.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(committed[i], i);
    // An exit thrown by a commit ends the job, the workers joined.
    std::size_t last = 0;
    EXPECT_THROW(parallel_pieces(
                     count, 3, [](std::size_t, std::size_t) {},
                     [&](std::size_t piece, std::size_t) {
                         last = piece;
                         if (piece == 40) throw SysExit{255};
                     }),
                 SysExit);
    EXPECT_EQ(last, 40u);
}

TEST_F(ParallelLoadTest, TheCallerWorksWhileThePieceItWaitsForIsNotWorked) {
    // One worker, held in the first piece until the caller has worked one.
    parallel_set_threads(2);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable worked;
    bool caller_worked = false;
    bool worker_held = false;
    std::vector<int> by_caller(6, 0);
    parallel_pieces(
        by_caller.size(), 3,
        [&](std::size_t piece, std::size_t) {
            std::unique_lock lock(mutex);
            if (std::this_thread::get_id() == caller) {
                by_caller[piece] = 1;
                caller_worked = true;
                worked.notify_all();
            } else if (piece == 0) {
                worker_held =
                    worked.wait_for(lock, std::chrono::seconds(20), [&] { return caller_worked; });
            }
        },
        [](std::size_t, std::size_t) {});
    EXPECT_TRUE(caller_worked);
    if (!by_caller[0]) {
        EXPECT_TRUE(worker_held);
    }
}

}  // namespace
}  // namespace vt
