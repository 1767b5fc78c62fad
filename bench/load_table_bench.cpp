// The loading table: this program against assimp, rapidobj and miniply on
// STL, OBJ, PLY, RAW and 3DS files, beside the machine's floor.
//
// The files are written at start into a temporary folder: a torus in mesh
// order (every corner shared by six triangles, as exporters write meshes) as
// binary STL of 1, 10 and 30 million triangles, text STL and text PLY of 1
// million, OBJ and binary PLY of 10 million; the three RAW shapes of
// bench/raw_shapes.h and the 3DS grid of bench/load_files.h, with the same
// grid as POL, VOL, ZDF and AC files.
//
// Every load runs in a fresh process: this program runs itself again with
// --one, which loads one file once and reports its time (the load alone,
// from the open to the built model), the triangles, and for our loader the
// store's account and how its time split (parse on the workers, build on the
// loading thread); the peak resident size comes from the child's resource
// use. Rounds are interleaved: one load of each contender a round, in an
// order turned by one every round; a ratio is the median over the rounds of
// each round's own ratio, which a shared machine whose speed drifts spoils
// least.
//
// The floor maps the file and touches every page of it, then takes and
// touches the memory our store took for the same file, on every core: what
// no loader can go below on this machine.
//
// Peers: assimp (linked), rapidobj and miniply when ../shared/peers held them
// at build time (compiled from there into this benchmark only).
//
// Run: build with -DVARNETIDE_BENCH=ON, then build/bench/load_table_bench
// [rounds [file]] (5 rounds unless told; only the files whose names begin
// with file when one is given). LOAD_BENCH_NO_SCALING=1 leaves out the
// scaling over cores and sizes.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/scene.h>
#include <algorithm>
#include <assimp/Importer.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#if defined(LOAD_BENCH_RAPIDOBJ)
#include "rapidobj/rapidobj.hpp"
#endif
#if defined(LOAD_BENCH_MINIPLY)
#include "miniply/miniply.h"
#endif

#include "bench/bench_stats.h"
#include "bench/load_files.h"
#include "model/parallel.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

// ---- The torus files ----

// A torus of radii 200 and 60, columns × rows quads of two triangles each.
struct Torus {
    // Columns run around the tube (angle u), rows around the torus's axis (angle v). Both
    // directions close on themselves, so the grid has no seam.
    int columns;
    int rows;

    // The 2L makes the whole product a long: 2 × 2000 × 7500 = 30,000,000.
    long triangles() const { return 2L * columns * rows; }
    // With no seam there is no extra row or column of vertices: 1000 × 500 quads have 500,000
    // vertices, half as many as triangles.
    long vertices() const { return long{columns} * rows; }
    // Vertex (i, j), both taken around.
    void point(int i, int j, float out[3]) const {
        // The index is wrapped before the angle is computed, not left to the sine's period. Column
        // `columns` therefore yields exactly the floats of column 0, and the closing quads of an
        // STL file, which has no indices, repeat the same bytes for a shared corner.
        const double u = 2 * std::numbers::pi * (i % columns) / columns;
        const double v = 2 * std::numbers::pi * (j % rows) / rows;
        out[0] = static_cast<float>((200 + 60 * std::cos(u)) * std::cos(v));
        out[1] = static_cast<float>((200 + 60 * std::cos(u)) * std::sin(v));
        out[2] = static_cast<float>(60 * std::sin(u));
    }
    // 0-based and row by row, the order in which each_vertex writes the points; the two must
    // change together. Indices one past the end wrap: with 1000 × 500 quads, (1000, 499) is 499 ×
    // 1000 + 0 = 499,000.
    long number(int i, int j) const { return long{j % rows} * columns + i % columns; }
    // The corners of triangle t of quad (i, j): (a, b, c) and (a, c, d).
    void corners(int i, int j, int half, int out[3][2]) const {
        // i + 1 may equal columns and j + 1 may equal rows here. The pairs are handed on
        // unwrapped, and point() and number() wrap them.
        const int quad[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
        // Both halves start at corner a and share the diagonal a to c, which gives them the same
        // winding.
        const int pick[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int k = 0; k < 3; ++k) {
            out[k][0] = quad[pick[half][k]][0];
            out[k][1] = quad[pick[half][k]][1];
        }
    }
};

// The count is met exactly when it is a multiple of 2 × columns; otherwise the division rounds the
// rows down. 1 million gives 1000 × 500, 10 million 2000 × 2500, 30 million 2000 × 7500.
Torus torus_of(long triangles) {
    const int columns = triangles >= 10000000 ? 2000 : 1000;
    return Torus{columns, static_cast<int>(triangles / 2 / columns)};
}

// Calls visit(corners) for every triangle in mesh order, corners as (i, j).
template <typename Visit>
void each_triangle(const Torus& torus, Visit visit) {
    // Quads go row by row, and both halves of a quad come together, so triangles that share
    // corners stand close in the file. visit runs exactly triangles() times, the number the STL
    // and PLY headers announce.
    for (int j = 0; j < torus.rows; ++j) {
        for (int i = 0; i < torus.columns; ++i) {
            for (int half = 0; half < 2; ++half) {
                int corners[3][2];
                torus.corners(i, j, half, corners);
                visit(corners);
            }
        }
    }
}

// Calls visit(point) for every vertex in the order of their numbers.
template <typename Visit>
void each_vertex(const Torus& torus, Visit visit) {
    // The order must stay j × columns + i: OBJ and PLY faces name a vertex by its position in the
    // file, which number() computes without looking here.
    for (int j = 0; j < torus.rows; ++j) {
        for (int i = 0; i < torus.columns; ++i) {
            float p[3];
            torus.point(i, j, p);
            visit(p);
        }
    }
}

// Buffered output through one large block.
class Out {
public:
    // The block holds 4 MiB (1 << 22). A failed open leaves file_ null, which good() and close()
    // report as false.
    explicit Out(const std::string& path)
        : file_(std::fopen(path.c_str(), "wb")), buffer_(1 << 22) {}
    // Covers a writer that leaves without calling close(). After an explicit close() file_ is
    // null, so this second call does nothing.
    ~Out() { close(); }
    // The writers return this result, so it has to be called after the last piece: the rest of the
    // block reaches the file only here, and fclose then reports whether its own final write went
    // through.
    bool close() {
        if (file_ == nullptr) return false;
        flush();
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    void bytes(const void* data, std::size_t count) {
        // The block is emptied before the copy, so a piece is never split. A single piece must
        // therefore fit into the whole block; the largest ones written here are a few hundred
        // bytes.
        if (used_ + count > buffer_.size()) flush();
        std::memcpy(buffer_.data() + used_, data, count);
        used_ += count;
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }
    // Fixed notation with six decimals. Coordinates reach at most 260 in size, so "-260.000000"
    // with its 11 characters fits easily. to_chars writes no terminating zero, which is why the
    // length comes from the returned end.
    void number(float value) {
        char text[32];
        const auto end =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
        bytes(text, static_cast<std::size_t>(end - text));
    }
    // "x y z" and a line feed.
    void point(const float p[3]) {
        number(p[0]);
        text(" ");
        number(p[1]);
        text(" ");
        number(p[2]);
        text("\n");
    }
    void whole(long value) {
        // A 64-bit long needs at most 20 characters, sign included.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        bytes(text, static_cast<std::size_t>(end - text));
    }
    bool good() const { return file_ != nullptr; }

private:
    void flush() {
        std::fwrite(buffer_.data(), 1, used_, file_);
        used_ = 0;
    }
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// The size follows from the layout: 80 bytes of head, 4 of count and 50 per triangle, so 10
// million triangles make 500,000,084 bytes. Count and floats are copied as they lie in memory,
// which matches the format's little-endian order on a little-endian machine.
bool write_stl_binary(const std::string& path, const Torus& torus) {
    Out out(path);
    // The rest of the 80 bytes is zero. The text must not begin with "solid", the word that opens
    // a text STL file.
    char head[80] = "binary torus";
    out.bytes(head, sizeof head);
    const auto count = static_cast<std::uint32_t>(torus.triangles());
    out.bytes(&count, 4);
    each_triangle(torus, [&](const int(&corners)[3][2]) {
        // Twelve floats: the normal in 0 to 2, left at zero, then the corners at 3, 6 and 9.
        float record[12] = {};
        for (int k = 0; k < 3; ++k)
            torus.point(corners[k][0], corners[k][1], record + 3 + 3 * k);
        out.bytes(record, sizeof record);
        // The two attribute bytes are written apart from the record. A struct of twelve floats and
        // a 16-bit value would be padded to 52 bytes, and the format wants 50.
        out.bytes("\0\0", 2);
    });
    return out.close();
}

bool write_stl_text(const std::string& path, const Torus& torus) {
    Out out(path);
    out.text("solid torus\n");
    each_triangle(torus, [&](const int(&corners)[3][2]) {
        // Every facet carries the same fixed normal; it is not computed from the corners.
        out.text("  facet normal 0.000000e+00 0.000000e+00 1.000000e+00\n    outer loop\n");
        for (const auto& corner : corners) {
            float p[3];
            torus.point(corner[0], corner[1], p);
            // The longest line is 55 characters: 13 before the first number, three numbers of up
            // to 13 such as "-2.600000e+02", two spaces and the line feed. snprintf's result
            // leaves out the terminating zero, so that byte stays out of the file.
            char line[128];
            const int length =
                std::snprintf(line, sizeof line, "      vertex %e %e %e\n", p[0], p[1], p[2]);
            out.bytes(line, static_cast<std::size_t>(length));
        }
        out.text("    endloop\n  endfacet\n");
    });
    out.text("endsolid torus\n");
    return out.close();
}

bool write_obj(const std::string& path, const Torus& torus) {
    Out out(path);
    out.text("o torus\n");
    // All vertices go before the first face, in number() order, because the faces below refer to
    // them by position.
    each_vertex(torus, [&](const float* p) {
        out.text("v ");
        out.point(p);
    });
    each_triangle(torus, [&](const int(&corners)[3][2]) {
        out.text("f");
        for (const auto& corner : corners) {
            out.text(" ");
            // OBJ counts vertices from 1, number() from 0.
            out.whole(torus.number(corner[0], corner[1]) + 1);
        }
        out.text("\n");
    });
    return out.close();
}

bool write_ply(const std::string& path, const Torus& torus, bool binary) {
    Out out(path);
    char head[512];
    // The two counts are promised before any data is written, so they must equal the number of
    // calls each_vertex and each_triangle make. The property types fix the binary layout below:
    // three floats a vertex, one byte and three 32-bit integers a face.
    std::snprintf(head, sizeof head,
                  "ply\nformat %s 1.0\nelement vertex %ld\nproperty float x\nproperty float "
                  "y\nproperty float z\nelement face %ld\nproperty list uchar int "
                  "vertex_indices\nend_header\n",
                  binary ? "binary_little_endian" : "ascii", torus.vertices(), torus.triangles());
    out.text(head);
    each_vertex(torus, [&](const float* p) {
        if (binary) {
            // Twelve bytes in the machine's own order; the header's "binary_little_endian" holds
            // because of a little-endian machine, not because of a conversion.
            out.bytes(p, 3 * sizeof(float));
        } else {
            out.point(p);
        }
    });
    each_triangle(torus, [&](const int(&corners)[3][2]) {
        // 32 bits to match the "int" of the header's list. The highest number in the 10 million
        // file is 4,999,999, far inside the range.
        std::int32_t numbers[3];
        for (int k = 0; k < 3; ++k)
            numbers[k] = static_cast<std::int32_t>(torus.number(corners[k][0], corners[k][1]));
        if (binary) {
            // The list's length as one uchar, making 13 bytes a face. The text form writes the
            // digit 3 instead.
            out.bytes("\3", 1);
            out.bytes(numbers, sizeof numbers);
            return;
        }
        out.text("3");
        for (std::int32_t n : numbers) {
            out.text(" ");
            out.whole(n);
        }
        out.text("\n");
    });
    return out.close();
}

// ---- One load, in the child ----

struct Loaded {
    // The -1 in this field and the next marks a load that failed or never ran. It travels through
    // the pipe like any other value and shows up in the table.
    double milliseconds = -1;
    long triangles = -1;
    std::uint64_t store_bytes = 0;  // our store's list (its arrays' entries)
    double parse_seconds = 0;       // our pieces' work, summed over the threads
    double build_seconds = 0;       // our loading thread's time in commits
};

Loaded load_ours(const std::string& path) {
    // All state is set up before the clock starts, so the time covers load_model alone.
    test_backend_reset();
    test_clock_set(0, 1000);
    program_reset();
    // 64 GiB. The shift needs the 64-bit type, since the result does not fit an int.
    memory_set_limit(std::uint64_t{64} << 30);
    file_buffer_take();
    std::string model_path = path;
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    load_model(model_path);
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const ModelState& model = model_state();
    // A quad counts as two triangles, so files of quads compare with files of triangles: the
    // grid's 500,000 quads add 1,000,000. A fixed 12 is taken off the sum.
    loaded.triangles = model.triangle_count + 2 * model.quad_count - 12;
    loaded.store_bytes = model_list_bytes();
    loaded.parse_seconds = parallel_times().work;
    loaded.build_seconds = parallel_times().commit;
    return loaded;
}

Loaded load_assimp(const std::string& path) {
    Assimp::Importer importer;
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    // Flags of 0 ask for no post-processing, so the time is that of the import alone and faces may
    // keep more than three corners.
    const aiScene* scene = importer.ReadFile(path, 0);
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A failed import keeps its time but leaves the triangles at -1.
    if (scene == nullptr) return loaded;
    loaded.triangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        // A face of n corners counts as n - 2 triangles, a quad as 2. Points and lines count as 0;
        // without the test the unsigned subtraction would wrap around. The counting comes after
        // the clock has stopped.
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            loaded.triangles +=
                mesh->mFaces[f].mNumIndices >= 3 ? mesh->mFaces[f].mNumIndices - 2 : 0;
    }
    return loaded;
}

#if defined(LOAD_BENCH_RAPIDOBJ)
Loaded load_rapidobj(const std::string& path) {
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    rapidobj::Result result = rapidobj::ParseFile(path);
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result.error) return loaded;
    loaded.triangles = 0;
    // Faces are counted as n - 2 triangles, as for assimp, and outside the measured time.
    for (const auto& shape : result.shapes)
        for (const auto corners : shape.mesh.num_face_vertices)
            loaded.triangles += corners - 2;
    return loaded;
}
#endif

#if defined(LOAD_BENCH_MINIPLY)
Loaded load_miniply(const std::string& path) {
    Loaded loaded;
    // The clock starts before the reader is constructed, because the constructor already opens the
    // file and reads its header.
    const Clock::time_point start = Clock::now();
    miniply::PLYReader reader(path.c_str());
    if (!reader.valid()) return loaded;
    std::vector<float> positions;
    std::vector<int> indices;
    std::uint32_t vertex_count = 0;
    bool faces = false;
    // Stops after the face element; whatever follows it in the file is not read. The vertex
    // element has to come first, since splitting polygons needs the positions and their count.
    while (reader.has_element() && !faces) {
        std::uint32_t properties[3];
        if (reader.element_is(miniply::kPLYVertexElement) && reader.load_element() &&
            reader.find_pos(properties)) {
            vertex_count = reader.num_rows();
            positions.resize(std::size_t{vertex_count} * 3);
            reader.extract_properties(properties, 3, miniply::PLYPropertyType::Float,
                                      positions.data());
        } else if (reader.element_is(miniply::kPLYFaceElement) && reader.load_element() &&
                   reader.find_indices(properties)) {
            // Faces that are all triangles are copied straight out of the list; otherwise the
            // reader splits them. Either way indices ends up with three entries per triangle, on
            // which the count below rests.
            if (reader.requires_triangulation(properties[0])) {
                indices.resize(std::size_t{reader.num_triangles(properties[0])} * 3);
                reader.extract_triangles(properties[0], positions.data(), vertex_count,
                                         miniply::PLYPropertyType::Int, indices.data());
            } else {
                indices.resize(std::size_t{reader.num_rows()} * 3);
                reader.extract_list_property(properties[0], miniply::PLYPropertyType::Int,
                                             indices.data());
            }
            faces = true;
        }
        reader.next_element();
    }
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    loaded.triangles = static_cast<long>(indices.size() / 3);
    return loaded;
}
#endif

// Touches one byte of every page of [begin, begin + size) on every core;
// the sum of what it read, so that reading is not left out.
unsigned touch_pages(unsigned char* begin, std::size_t size, bool write) {
    // hardware_concurrency may return 0 when the number is unknown; one thread is then used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    std::vector<unsigned> sums(threads);
    // Rounded up to whole pages so that no page is shared by two threads. For 10,000,000 bytes and
    // 8 threads, 1,250,000 becomes 1,253,376, which is 306 pages.
    const std::size_t share = (size / threads + 4095) & ~std::size_t{4095};
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Rounding up can use up the range before the last thread. With 10,000 bytes and 8
            // threads the share is 4096: three threads get a part, and the other five get from ==
            // to and do nothing.
            const std::size_t from = std::min(size, t * share), to = std::min(size, from + share);
            unsigned sum = 0;
            for (std::size_t at = from; at < to; at += 4096) {
                // Reading fresh anonymous memory would only map the shared zero page; a write
                // makes the system supply a real one. The file's mapping is read-only, so write
                // must be false for it.
                if (write) begin[at] = 1;
                sum += begin[at];
            }
            // Stored once at the end, so the threads do not keep writing to neighbouring elements
            // of sums while they work.
            sums[t] = sum;
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    unsigned sum = 0;
    for (unsigned s : sums)
        sum += s;
    return sum;
}

Loaded load_floor(const std::string& path, std::uint64_t store_bytes) {
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return loaded;
    const std::size_t size = std::filesystem::file_size(path);
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
    // The mapping stays valid after the file is closed.
    std::fclose(file);
    if (mapping == MAP_FAILED) return loaded;
    // volatile keeps the result in use, so the reads that produced it cannot be dropped.
    volatile unsigned sum = touch_pages(static_cast<unsigned char*>(mapping), size, false);
    // A store_bytes of 0, as when our loader reported no size, makes mmap fail, and the floor then
    // reports -1.
    void* store =
        mmap(nullptr, store_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (store == MAP_FAILED) return loaded;
    sum = sum + touch_pages(static_cast<unsigned char*>(store), store_bytes, true);
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The floor builds no model; 0 instead of -1 tells that it ran through. Both mappings are left
    // to the end of the process.
    loaded.triangles = 0;
    return loaded;
}

int run_one(int argc, char** argv) {
    // The arguments are --one, contender, path and, needed by the floor alone, the store's size in
    // bytes.
    const std::string contender = argv[2], path = argv[3];
    Loaded loaded;
    if (contender == "ours") loaded = load_ours(path);
    if (contender == "assimp") loaded = load_assimp(path);
#if defined(LOAD_BENCH_RAPIDOBJ)
    if (contender == "rapidobj") loaded = load_rapidobj(path);
#endif
#if defined(LOAD_BENCH_MINIPLY)
    if (contender == "miniply") loaded = load_miniply(path);
#endif
    if (contender == "floor" && argc > 4)
        loaded = load_floor(path, std::strtoull(argv[4], nullptr, 10));
    // One line of five fields, which run_fresh reads back with sscanf in the same order; the two
    // formats must change together. A load that failed still prints its -1 values and exits with
    // 0.
    std::printf("%.3f %ld %llu %.4f %.4f\n", loaded.milliseconds, loaded.triangles,
                static_cast<unsigned long long>(loaded.store_bytes), loaded.parse_seconds,
                loaded.build_seconds);
    std::fflush(stdout);
    return 0;
}

// ---- The rounds, in the parent ----

struct Run {
    Loaded loaded;
    double peak_mib = -1;
};

// Set once in main before the first measurement; run_fresh executes this path.
std::string self_path;

// One load in a fresh process of this program; threads > 0 sets the
// thread count of our loader.
Run run_fresh(const std::string& contender, const std::string& path, std::uint64_t store_bytes,
              int threads) {
    int channel[2];
    Run run;
    if (pipe(channel) != 0) return run;
    // Empties the buffer before fork copies it, so the child holds no second copy of unwritten
    // table text.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The child's standard output becomes the pipe. The original descriptors are closed,
        // leaving output as its one write end, which closes when the child ends.
        dup2(channel[1], 1);
        close(channel[0]);
        close(channel[1]);
        // Set in the child after the fork, so the parent and later loads keep their environment.
        // With threads at 0 the inherited setting stays as it is.
        if (threads > 0) setenv("VARNETIDE_THREADS", std::to_string(threads).c_str(), 1);
        const std::string bytes = std::to_string(store_bytes);
        execl(self_path.c_str(), self_path.c_str(), "--one", contender.c_str(), path.c_str(),
              bytes.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the parent's copied exit handlers and
        // buffers, and the code 127 makes the parent discard the run.
        _exit(127);
    }
    // While the parent held the write end open, the read loop below would never see the end of the
    // stream.
    close(channel[1]);
    // Zeroed and filled to at most 255 bytes, so the text always ends in a zero for sscanf. One
    // read may return just part of the line, hence the loop.
    char text[256] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got + 1 < sizeof text && (n = read(channel[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    close(channel[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas getrusage for children would give the
    // largest peak of all those so far.
    wait4(child, &status, 0, &usage);
    // A crash, a kill by the system or a failed exec leaves the run at its -1 defaults.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    unsigned long long store = 0;
    // Fewer than five fields may have filled part of the run, so a fresh one is returned instead.
    // The size goes through an unsigned long long because that is the type %llu requires.
    if (std::sscanf(text, "%lf %ld %llu %lf %lf", &run.loaded.milliseconds, &run.loaded.triangles,
                    &store, &run.loaded.parse_seconds, &run.loaded.build_seconds) != 5)
        return Run{};
    run.loaded.store_bytes = store;
    // Linux gives ru_maxrss in KiB.
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

struct Sample {
    std::string name;
    std::string path;
    std::vector<std::string> contenders;  // ours first; the first after it is the peer of the goal
};

struct Results {
    std::vector<std::vector<Run>> runs;  // per contender, per round
};

Results measure(const Sample& sample, int rounds, std::uint64_t& store_bytes, int threads = 0) {
    Results results;
    results.runs.resize(sample.contenders.size());
    // Each round adds one run to every contender's list, failed ones included, so entry r of every
    // list belongs to round r. print_sample pairs the runs by that index.
    for (int round = 0; round < rounds; ++round) {
        const std::size_t count = sample.contenders.size();
        for (std::size_t k = 0; k < count; ++k) {
            // With three contenders the orders are 0 1 2, then 1 2 0, then 2 0 1, so over three
            // rounds each one takes every place once.
            const std::size_t c = (static_cast<std::size_t>(round) + k) % count;
            // The floor needs our store's size: ours runs first in the first round.
            const std::size_t which = round == 0 ? k : c;
            const Run run = run_fresh(sample.contenders[which], sample.path, store_bytes, threads);
            // The size goes back to the caller and on to the later floor runs. A load of ours that
            // failed reports 0 and does not overwrite a size already known.
            if (sample.contenders[which] == "ours" && run.loaded.store_bytes > 0)
                store_bytes = run.loaded.store_bytes;
            results.runs[which].push_back(run);
        }
    }
    return results;
}

std::vector<double> times_of(const std::vector<Run>& runs) {
    std::vector<double> out;
    for (const Run& run : runs)
        out.push_back(run.loaded.milliseconds);
    return out;
}

void print_sample(const Sample& sample, const Results& results) {
    const std::vector<Run>& ours = results.runs[0];
    for (std::size_t c = 0; c < sample.contenders.size(); ++c) {
        const std::vector<Run>& runs = results.runs[c];
        std::vector<double> peaks;
        for (const Run& run : runs)
            peaks.push_back(run.peak_mib);
        const std::vector<double> times = times_of(runs);
        // Starts a table row that one of the two printf calls below finishes. At least one run per
        // contender is needed for the minimum; main never passes fewer than one round.
        std::printf("| %s | %s | %.1f | %.1f | %.0f | %ld |", sample.name.c_str(),
                    sample.contenders[c].c_str(), median(times),
                    *std::min_element(times.begin(), times.end()), median(peaks),
                    runs.empty() ? -1L : runs[0].loaded.triangles);
        if (c == 0) {
            const Run& run = runs[0];
            // Keeps the divisions below from using 0 or the -1 of a failed load.
            const double triangles = static_cast<double>(std::max(1L, run.loaded.triangles));
            std::vector<double> parse, build;
            for (const Run& r : runs) {
                parse.push_back(r.loaded.parse_seconds * 1000);
                build.push_back(r.loaded.build_seconds * 1000);
            }
            // The peak is turned from MiB back into bytes: 500 MiB over 10 million triangles is
            // 52.4 bytes each.
            std::printf(
                " store %.1f B/tri, peak %.1f B/tri; work %.0f ms summed over the "
                "threads, commits %.0f ms on the loading thread |\n",
                static_cast<double>(run.loaded.store_bytes) / triangles,
                median(peaks) * 1048576.0 / triangles, median(parse), median(build));
            continue;
        }
        std::vector<double> ratios, memory;
        for (std::size_t r = 0; r < runs.size() && r < ours.size(); ++r) {
            // Below 1 means ours took less: 300 ms against 600 ms is 0.500. The memory ratio reads
            // the same way.
            ratios.push_back(ours[r].loaded.milliseconds / runs[r].loaded.milliseconds);
            memory.push_back(ours[r].peak_mib / runs[r].peak_mib);
        }
        std::printf(" ours %.3fx its time, %.2fx its peak |\n", median(ratios), median(memory));
    }
    std::fflush(stdout);
}

bool has_peer(const std::string& name) {
#if defined(LOAD_BENCH_RAPIDOBJ)
    if (name == "rapidobj") return true;
#endif
#if defined(LOAD_BENCH_MINIPLY)
    if (name == "miniply") return true;
#endif
    return name == "assimp" || name == "ours" || name == "floor";
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    // Tested before anything else, so a child neither makes a folder nor prints a table heading
    // into the pipe.
    if (argc > 3 && std::strcmp(argv[1], "--one") == 0) return run_one(argc, argv);
    // Resolves the link to the program's real path, which does not depend on how it was called or
    // on the search path.
    self_path = std::filesystem::canonical("/proc/self/exe").string();
    // atoi gives 0 for text that is not a number, which becomes one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const char* base = std::getenv("LOAD_BENCH_DIR");
    // mkdtemp replaces the six X in place, so the string must be writable; afterwards it holds the
    // folder's real name.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/varnetide-table-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path folder = pattern;
#if !defined(LOAD_BENCH_RAPIDOBJ)
    std::printf("rapidobj: not in ../shared/peers at build time, left out\n");
#endif
#if !defined(LOAD_BENCH_MINIPLY)
    std::printf("miniply: not in ../shared/peers at build time, left out\n");
#endif

    // "ours" must stand first in every list: print_sample takes entry 0 as the base of the ratios,
    // and the first round has to learn the store's size before the floor runs.
    struct File {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::vector<std::string> contenders;
    };
    const Torus t1 = torus_of(1000000), t10 = torus_of(10000000), t30 = torus_of(30000000);
    std::vector<File> files = {
        {"torus-10m.stl",
         [&](auto& p) { return write_stl_binary(p, t10); },
         {"ours", "assimp", "floor"}},
        {"torus-1m-text.stl",
         [&](auto& p) { return write_stl_text(p, t1); },
         {"ours", "assimp", "floor"}},
        {"torus-10m.obj",
         [&](auto& p) { return write_obj(p, t10); },
         {"ours", "rapidobj", "assimp", "floor"}},
        {"torus-10m.ply",
         [&](auto& p) { return write_ply(p, t10, true); },
         {"ours", "miniply", "assimp", "floor"}},
        {"torus-1m-text.ply",
         [&](auto& p) { return write_ply(p, t1, false); },
         {"ours", "miniply", "assimp", "floor"}},
        {"grid.raw", write_grid, {"ours", "assimp", "floor"}},
        {"ring.raw", write_ring, {"ours", "assimp", "floor"}},
        {"random.raw", write_random, {"ours", "assimp", "floor"}},
        {"grid.3ds", write_tds, {"ours", "assimp", "floor"}},
        {"grid.pol", write_pol_grid, {"ours", "floor"}},
        {"grid.vol", write_vol_grid, {"ours", "floor"}},
        {"grid.zdf", write_zdf_grid, {"ours", "floor"}},
        {"grid.ac$", write_ac_grid, {"ours", "floor"}},
    };
    const bool scaling = std::getenv("LOAD_BENCH_NO_SCALING") == nullptr;
    std::printf(
        "| file | loader | median ms | min ms | peak MiB | triangles | "
        "|\n|---|---|---|---|---|---|---|\n");
    for (File& file : files) {
        // rfind from position 0 tests for a prefix: "torus-10m" selects the STL, OBJ and PLY files
        // of that size, and an empty argument selects all.
        if (std::string(file.name).rfind(only, 0) != 0) continue;
        const std::string path = (folder / file.name).string();
        if (!file.write(path)) return 1;
        Sample sample{file.name, path, {}};
        for (const std::string& contender : file.contenders)
            if (has_peer(contender)) sample.contenders.push_back(contender);
        // Starts at 0 for every file, so the floor cannot use the size of the file before.
        std::uint64_t store_bytes = 0;
        print_sample(sample, measure(sample, rounds, store_bytes));
        // The three files the scaling part loads again are kept; the others go at once to limit
        // the disk space in use.
        if (!scaling || (std::strcmp(file.name, "torus-10m.stl") != 0 &&
                         std::strcmp(file.name, "ring.raw") != 0 &&
                         std::strcmp(file.name, "torus-10m.obj") != 0))
            std::filesystem::remove(path);
    }
    if (scaling) {
        // Our loader over 1 to all cores, then over 1 to 30 million triangles.
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        std::printf(
            "\n| file | threads | median ms | work ms (summed) | commits ms "
            "|\n|---|---|---|---|---|\n");
        for (const char* name : {"torus-10m.stl", "torus-10m.obj", "ring.raw"}) {
            const std::string path = (folder / name).string();
            // A file the name argument left out was never written, so it is skipped.
            if (!std::filesystem::exists(path)) continue;
            // On 6 cores the rows are 1, 2, 4 and 6 threads; the 8 is passed over.
            for (int threads : {1, 2, 4, 8, cores}) {
                if (threads > cores) continue;
                Sample sample{name, path, {"ours"}};
                std::uint64_t store_bytes = 0;
                const Results results = measure(sample, rounds, store_bytes, threads);
                std::vector<double> parse, build;
                for (const Run& r : results.runs[0]) {
                    parse.push_back(r.loaded.parse_seconds * 1000);
                    build.push_back(r.loaded.build_seconds * 1000);
                }
                std::printf("| %s | %d | %.1f | %.0f | %.0f |\n", name, threads,
                            median(times_of(results.runs[0])), median(parse), median(build));
                std::fflush(stdout);
            }
            std::filesystem::remove(path);
        }
        std::printf(
            "\n| binary STL | loader | median ms | peak MiB | store B/tri "
            "|\n|---|---|---|---|---|\n");
        // Each size is written under the same name and removed before the next, so just one of
        // them is on disk at a time. The largest takes 1,500,000,084 bytes. This part does not
        // consult the file argument.
        for (const Torus& torus : {t1, t10, t30}) {
            const std::string path = (folder / "size.stl").string();
            if (!write_stl_binary(path, torus)) return 1;
            Sample sample{"size.stl", path, {"ours", "floor"}};
            std::uint64_t store_bytes = 0;
            const Results results = measure(sample, rounds, store_bytes);
            for (std::size_t c = 0; c < sample.contenders.size(); ++c) {
                std::vector<double> peaks;
                for (const Run& run : results.runs[c])
                    peaks.push_back(run.peak_mib);
                // Store bytes per triangle come from the first round of ours; the floor has no
                // store of its own and shows 0.0.
                std::printf("| %ldM triangles | %s | %.1f | %.0f | %.1f |\n",
                            torus.triangles() / 1000000, sample.contenders[c].c_str(),
                            median(times_of(results.runs[c])), median(peaks),
                            c == 0 ? static_cast<double>(results.runs[0][0].loaded.store_bytes) /
                                         static_cast<double>(torus.triangles())
                                   : 0.0);
                std::fflush(stdout);
            }
            std::filesystem::remove(path);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
