// Reader benchmark: the STL, OBJ and PLY readers against assimp's importer
// and, where ../shared/peers is present, rapidobj (OBJ) and miniply (PLY).
//
// At start the benchmark writes a torus of the given number of triangles
// (a million unless told) in mesh order, every corner shared by six
// triangles as exporters write it, as binary STL, text STL, OBJ, binary
// little-endian PLY and text PLY into a temporary folder. Each contender
// loads each file in a fresh child process; the rounds are interleaved, one
// load of each contender a round in an order turned by one every round.
// Time: the wall time of the load alone (our loader: load_model to its
// statistics; assimp: ReadFile with no post-processing; the peers: their
// parse and, for miniply, the extraction of positions and triangles).
// Processor time: user and system time of the child during the load
// (all threads), the median. Peak: how far the load raised the child's peak resident size
// (/proc/self/clear_refs, VmHWM), the mapped file's pages included.
//
// Run: build with -DVARNETIDE_BENCH=ON, then build/bench/reader_bench
// [rounds [triangles [name]]] (7 rounds; only contenders whose names begin
// with name when one is given, such as stl or obj/ours). READER_BENCH_KEEP=1
// keeps the files and names their folder.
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
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#if defined(READER_BENCH_PEERS)
#include "miniply/miniply.h"
#include "rapidobj/rapidobj.hpp"
#endif

#include "model/readers.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"

namespace vt {
namespace {

// The torus: rings of sides corners, two triangles per quadrilateral.
struct Torus {
    long rings;
    long sides;
    // The tube has radius 1 and its centre runs at 3 from the axis, so r goes from 2 to 4. Callers
    // pass i and k already reduced by vertex(), so a shared corner is computed from the same
    // numbers each time and comes out identical to the bit, even in STL.
    Vec3 point(long i, long k) const {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(rings);
        const double b = 2 * M_PI * static_cast<double>(k) / static_cast<double>(sides);
        const double r = 3 + std::cos(b);
        return Vec3{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                    static_cast<float>(std::sin(b))};
    }
    // The remainders close the surface both ways: with 5000 rings of 100 sides, vertex(5000, 0)
    // and vertex(0, 100) both give 0.
    long vertex(long i, long k) const { return (i % rings) * sides + k % sides; }
    long vertices() const { return rings * sides; }
    long triangles() const { return 2 * rings * sides; }
    // The corners of triangle t, as vertex numbers from 0.
    void triangle(long t, long out[3]) const {
        // With 100 sides, triangle 201 lies in quadrilateral 100, so i is 1 and k is 0; its
        // corners a, b, c, d are 100, 200, 201, 101 and, t being odd, it gets 100, 201, 101.
        const long quad = t / 2, i = quad / sides, k = quad % sides;
        const long a = vertex(i, k), b = vertex(i + 1, k), c = vertex(i + 1, k + 1),
                   d = vertex(i, k + 1);
        // Both halves share the diagonal from a to c and run round in the same sense, so the whole
        // surface has one orientation.
        if (t % 2 == 0) {
            out[0] = a, out[1] = b, out[2] = c;
        } else {
            out[0] = a, out[1] = c, out[2] = d;
        }
    }
};

// Buffered output of text and bytes to a file.
class Writer {
public:
    explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    // The last part of a file reaches the disk only here, so a file is complete once the function
    // that owns the Writer has returned; main asks for the file's size right after that.
    ~Writer() {
        flush();
        if (file_ != nullptr) std::fclose(file_);
    }
    void bytes(const void* data, std::size_t size) {
        buffer_.append(static_cast<const char*>(data), size);
        // The test follows the append, so the buffer may pass 4 MiB by the last piece before it is
        // written out.
        if (buffer_.size() > (1u << 22)) flush();
    }
    // The length stops at the first zero byte, so binary data has to go through bytes() with its
    // size.
    void text(const char* text) { bytes(text, std::strlen(text)); }
    void number(float value) {
        char digits[32];
        // Without a precision, to_chars writes the shortest digits that read back as the same
        // float, whatever the locale, so the text files carry the same coordinates as the binary
        // ones. It adds no closing zero, hence the length from the returned end.
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        bytes(digits, static_cast<std::size_t>(end - digits));
    }
    void whole(long value) { text(std::to_string(value).c_str()); }
    void point(const Vec3& p) { number(p.x), text(" "), number(p.y), text(" "), number(p.z); }

private:
    void flush() {
        if (file_ != nullptr) std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
        buffer_.clear();
    }
    std::FILE* file_;
    std::string buffer_;
};

// STL has no vertex numbers, so each triangle spells out its three corners. The binary form takes
// 84 bytes and 50 more a triangle: 50,000,084 bytes for a million.
void write_stl(const Torus& torus, const std::string& path, bool binary) {
    Writer out(path);
    if (binary) {
        // The rest of the 80 bytes is filled with zeros by the initialisation. The text must not
        // begin with "solid", the word that opens a text STL, or a reader may take the file for
        // text.
        char head[80] = "binary STL of the reader benchmark";
        out.bytes(head, sizeof head);
        const auto count = static_cast<std::uint32_t>(torus.triangles());
        out.bytes(&count, 4);
    } else {
        out.text("solid torus\n");
    }
    for (long t = 0; t < torus.triangles(); ++t) {
        long n[3];
        torus.triangle(t, n);
        // Division and remainder undo vertex(): with 100 sides, number 201 is ring 2, corner 1.
        const Vec3 p[3] = {torus.point(n[0] / torus.sides, n[0] % torus.sides),
                           torus.point(n[1] / torus.sides, n[1] % torus.sides),
                           torus.point(n[2] / torus.sides, n[2] % torus.sides)};
        const Vec3 normal{0, 0, 1};
        if (binary) {
            // The raw copies here and below need Vec3 to be three floats without padding, 12 bytes
            // in x, y, z order, and a little-endian machine, since nothing is converted.
            out.bytes(&normal, 12);
            out.bytes(p, 36);
            // The two bytes are the written zero and the literal's own closing zero; they fill the
            // attribute field that ends each 50-byte record.
            out.bytes("\0", 2);
            continue;
        }
        out.text("facet normal 0 0 1\n outer loop\n");
        for (const Vec3& corner : p) {
            out.text("  vertex ");
            out.point(corner);
            out.text("\n");
        }
        out.text(" endloop\nendfacet\n");
    }
    if (!binary) out.text("endsolid torus\n");
}

void write_obj(const Torus& torus, const std::string& path) {
    Writer out(path);
    out.text("o torus\n");
    for (long v = 0; v < torus.vertices(); ++v) {
        out.text("v ");
        out.point(torus.point(v / torus.sides, v % torus.sides));
        out.text("\n");
    }
    for (long t = 0; t < torus.triangles(); ++t) {
        long n[3];
        torus.triangle(t, n);
        // OBJ counts vertices from 1. With 100 sides, triangle 0 has corners 0, 100, 101 and is
        // written as "f 1 101 102".
        out.text("f "), out.whole(n[0] + 1), out.text(" "), out.whole(n[1] + 1), out.text(" ");
        out.whole(n[2] + 1), out.text("\n");
    }
}

void write_ply(const Torus& torus, const std::string& path, bool binary) {
    Writer out(path);
    out.text(binary ? "ply\nformat binary_little_endian 1.0\n" : "ply\nformat ascii 1.0\n");
    out.text("element vertex "), out.whole(torus.vertices());
    out.text("\nproperty float x\nproperty float y\nproperty float z\nelement face ");
    out.whole(torus.triangles());
    // The types named here fix the layout of the binary faces below: one byte for the count, then
    // four for each number. A change to either must be made in both.
    out.text("\nproperty list uchar int vertex_indices\nend_header\n");
    for (long v = 0; v < torus.vertices(); ++v) {
        const Vec3 p = torus.point(v / torus.sides, v % torus.sides);
        if (binary) {
            out.bytes(&p, 12);
        } else {
            out.point(p), out.text("\n");
        }
    }
    for (long t = 0; t < torus.triangles(); ++t) {
        long n[3];
        torus.triangle(t, n);
        if (binary) {
            const std::uint8_t three = 3;
            // A long has eight bytes on 64-bit Linux, so the numbers are narrowed to the four-byte
            // int the header promises.
            const std::int32_t numbers[3] = {static_cast<std::int32_t>(n[0]),
                                             static_cast<std::int32_t>(n[1]),
                                             static_cast<std::int32_t>(n[2])};
            // Count and numbers go out separately, so no padding gets between them and a face
            // takes exactly 13 bytes.
            out.bytes(&three, 1);
            out.bytes(numbers, 12);
        } else {
            out.text("3 "), out.whole(n[0]), out.text(" "), out.whole(n[1]), out.text(" ");
            out.whole(n[2]), out.text("\n");
        }
    }
}

long ours(const std::string& path) {
    std::string model_path = path;
    load_model(model_path);
    // main compares this with the torus's triangle count and stops on a difference, so the 6 must
    // stay in step with how the store counts polygons.
    return model_state().polygon_count - 6;
}

long assimp(const std::string& path) {
    // The importer owns the scene and frees it on return, so the freeing falls within the timed
    // span too.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene == nullptr) return -1;
    long faces = 0;
    // An importer may split a file into several meshes, so the faces of all of them are added up.
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        faces += scene->mMeshes[m]->mNumFaces;
    return faces;
}

#if defined(READER_BENCH_PEERS)
long rapidobj_load(const std::string& path) {
    const rapidobj::Result result = rapidobj::ParseFile(path);
    if (result.error) return -1;
    long faces = 0;
    for (const rapidobj::Shape& shape : result.shapes)
        faces += static_cast<long>(shape.mesh.num_face_vertices.size());
    return faces;
}

long miniply_load(const std::string& path) {
    miniply::PLYReader reader(path.c_str());
    if (!reader.valid()) return -1;
    std::vector<float> positions;
    std::vector<int> indices;
    std::uint32_t vertex_count = 0;
    long triangles = 0;
    // The elements come in file order, and the faces need the positions and vertex count read
    // before them; write_ply puts the vertices first. If the faces fail to load, the result stays
    // 0 and main's count check rejects it.
    for (; reader.has_element(); reader.next_element()) {
        if (reader.element_is(miniply::kPLYVertexElement) && reader.load_element()) {
            std::uint32_t xyz[3];
            if (!reader.find_pos(xyz)) return -1;
            vertex_count = reader.num_rows();
            positions.resize(3 * std::size_t{vertex_count});
            reader.extract_properties(xyz, 3, miniply::PLYPropertyType::Float, positions.data());
        } else if (reader.element_is(miniply::kPLYFaceElement) && reader.load_element()) {
            std::uint32_t list;
            if (!reader.find_indices(&list)) return -1;
            triangles = reader.num_triangles(list);
            indices.resize(3 * static_cast<std::size_t>(triangles));
            reader.extract_triangles(list, positions.data(), vertex_count,
                                     miniply::PLYPropertyType::Int, indices.data());
        }
    }
    return triangles;
}
#endif

// The processor time the process has used, user and system, in milliseconds.
double cpu_milliseconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The -1 values mark a failed load; main tests milliseconds for it. The struct crosses a pipe as
// raw bytes, so it must hold plain values only, no strings or pointers.
struct Measure {
    double milliseconds = -1;
    double cpu = -1;
    double peak_kib = -1;
    double triangles = -1;
};

// One load in a forked child: its time, its peak growth and what it built.
Measure in_child(long (*load)(const std::string&), const std::string& path, bool is_ours) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    // Text still in the buffer would be copied into the child and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Our loader needs the program's state set up first; doing it before the readings below
        // keeps it out of the time, the processor time and the peak.
        if (is_ours) {
            test_backend_reset();
            test_clock_set(0, 1000);
            program_reset();
            memory_set_limit(0xF0000000u);
            file_buffer_take();
        }
        // Writing 5 sets the peak resident size back to the present size, so this must come before
        // the reading of VmHWM; closing the file is what sends the buffered digit.
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr) std::fputs("5", clear), std::fclose(clear);
        const long before = status_kib("VmHWM");
        // The processor readings enclose the wall clock's, so the wall time covers nothing but the
        // load.
        const double cpu_start = cpu_milliseconds();
        const auto start = std::chrono::steady_clock::now();
        const long built = load(path);
        const auto end = std::chrono::steady_clock::now();
        Measure out;
        out.cpu = cpu_milliseconds() - cpu_start;
        out.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
        out.peak_kib = static_cast<double>(status_kib("VmHWM") - before);
        out.triangles = static_cast<double>(built);
        const ssize_t written = write(channel[1], &out, sizeof out);
        // _exit skips exit handlers, static destructors and the flushing of streams inherited from
        // the parent. The status is 0 only if the whole result was written.
        _exit(written == sizeof out ? 0 : 1);
    }
    // While the parent held a write end, the read below would wait for ever on a child that died
    // without writing. Closed, it returns 0 instead, also when fork failed.
    close(channel[1]);
    Measure out;
    const ssize_t got = read(channel[0], &out, sizeof out);
    close(channel[0]);
    int status = 0;
    // Waiting for the child's end keeps the loads apart: the next one starts only after this
    // process has gone.
    waitpid(child, &status, 0);
    if (got != sizeof out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const long wanted = argc > 2 ? std::max(100L, std::atol(argv[2])) : 1000000;
    const std::string only = argc > 3 ? argv[3] : "";
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // real folder name.
    char pattern[] = "/tmp/varnetide-readers-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path folder = pattern;
    const long sides = 100;
    // The count is rounded down to whole rings of 200 triangles, with at least three rings: 1050
    // wanted gives 5 rings and 1000 triangles, 100 wanted gives 600.
    const Torus torus{std::max(3L, wanted / (2 * sides)), sides};

    struct File {
        const char* name;
        std::function<void(const std::string&)> write;
        std::string path;
    };
    // The part after the dot and the part before it become the contenders' names below. Contenders
    // also keep pointers into this array, so it must outlive them.
    File files[] = {
        {"binary.stl", [&](const std::string& p) { write_stl(torus, p, true); }, ""},
        {"text.stl", [&](const std::string& p) { write_stl(torus, p, false); }, ""},
        {"mesh.obj", [&](const std::string& p) { write_obj(torus, p); }, ""},
        {"binary.ply", [&](const std::string& p) { write_ply(torus, p, true); }, ""},
        {"text.ply", [&](const std::string& p) { write_ply(torus, p, false); }, ""},
    };
    for (File& file : files) {
        file.path = (folder / file.name).string();
        file.write(file.path);
        std::printf("%-11s %12ju bytes, %ld triangles\n", file.name,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(file.path)),
                    torus.triangles());
    }
    struct Contender {
        std::string name;
        long (*load)(const std::string&);
        const File* file;
        bool is_ours;
        std::vector<double> times;
        std::vector<double> cpu;
        double peak_kib = 0;
    };
    std::vector<Contender> contenders;
    for (const File& file : files) {
        // Turns "binary.stl" into "stl/binary" and "mesh.obj" into "obj/mesh", so full names read
        // like "obj/mesh/ours", and that is what the name argument is matched against.
        const std::string base =
            std::string(file.name).substr(std::string(file.name).find('.') + 1) + "/" +
            std::string(file.name).substr(0, std::string(file.name).find('.'));
        contenders.push_back({base + "/ours", ours, &file, true, {}, {}, 0});
        contenders.push_back({base + "/assimp", assimp, &file, false, {}, {}, 0});
#if defined(READER_BENCH_PEERS)
        if (std::strstr(file.name, ".obj"))
            contenders.push_back({base + "/rapidobj", rapidobj_load, &file, false, {}, {}, 0});
        if (std::strstr(file.name, ".ply"))
            contenders.push_back({base + "/miniply", miniply_load, &file, false, {}, {}, 0});
#endif
    }
    // rfind from position 0 can match only at the start, which makes it a prefix test. If no name
    // matches, count is 0, the inner loop does not run and only the table's head is printed.
    std::erase_if(contenders, [&](const Contender& c) { return c.name.rfind(only, 0) != 0; });
    const std::size_t count = contenders.size();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            // With three contenders the rounds run 0 1 2, then 1 2 0, then 2 0 1, so the first
            // place passes from one to the next.
            Contender& c = contenders[(round + k) % count];
            const Measure m = in_child(c.load, c.file->path, c.is_ours);
            // A load counts only if it built exactly the triangles written, so a reader that drops
            // or merges some can't win on time. Whole numbers of this size are exact in a double.
            if (m.milliseconds < 0 || m.triangles != static_cast<double>(torus.triangles())) {
                std::fprintf(stderr, "%s failed (%.0f triangles)\n", c.name.c_str(), m.triangles);
                return 1;
            }
            c.times.push_back(m.milliseconds);
            c.cpu.push_back(m.cpu);
            // The peak is the highest of all rounds, while the times are kept singly for the
            // median and minimum.
            c.peak_kib = std::max(c.peak_kib, m.peak_kib);
        }
    }
    std::printf("\n%-22s %10s %10s %10s %10s %10s\n", "load", "median ms", "min ms", "cpu ms",
                "peak MiB", "B/triangle");
    for (const Contender& c : contenders) {
        // The peak is in KiB: 48,828 over a million triangles prints as 47.7 MiB and 50.0 bytes a
        // triangle. The lists are not empty here, as there is at least one round and a failed load
        // has already ended the run.
        std::printf("%-22s %10.1f %10.1f %10.1f %10.1f %10.1f\n", c.name.c_str(), median(c.times),
                    *std::min_element(c.times.begin(), c.times.end()), median(c.cpu),
                    c.peak_kib / 1024, c.peak_kib * 1024 / static_cast<double>(torus.triangles()));
    }
    // Only the variable's presence counts, so any value, even 0, keeps the files.
    if (std::getenv("READER_BENCH_KEEP") != nullptr) {
        std::printf("files kept in %s\n", pattern);
    } else {
        std::filesystem::remove_all(folder);
    }
    return 0;
}
