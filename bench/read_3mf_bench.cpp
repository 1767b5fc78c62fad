// 3MF benchmark: the reader against assimp's importer and, when its Debian
// package is installed, lib3mf; and the reader's two steps alone, the
// inflating of the model part (libdeflate, as the reader does, against
// libzip's zlib stream) and its XML (expat with no handlers).
//
// At start it writes a torus of the given number of triangles (a million
// unless told), its corners shared, as one mesh object in a deflated 3MF
// package into a temporary folder. Each contender loads it in a fresh child
// process; the rounds are interleaved, one load of each a round, in an
// order turned by one every round. Time: the wall time of the load alone
// (ours: load_model to its statistics; assimp: ReadFile with no
// post-processing; lib3mf: reading the package and copying every mesh's
// vertices and triangles out). Peak: how far the load raised the child's
// peak resident size (VmHWM).
//
// Run: build with -DVARNETIDE_BENCH=ON, then build/bench/read_3mf_bench
// [rounds [triangles]] (7 rounds).
#include <expat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if defined(READ_3MF_BENCH_LIB3MF)
#include <Model/COM/NMR_DLLInterfaces.h>
#endif

#include "bench/bench_stats.h"
#include "model/readers.h"
#include "model/store.h"
#include "model/zip.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "tools/writers/writer_3mf.h"

namespace vt {
namespace {

// A torus of rings × sides corners, two triangles per quadrilateral, as 3MF model XML.
std::string torus_model(long rings, long sides) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n"
        "<object id=\"1\" type=\"model\"><mesh><vertices>\n";
    char line[160];
    // The rings run outside and the sides inside, so corner (i, k) gets number i * sides + k by
    // its place in the list. The triangles below find their corners by that rule, so both must
    // change together.
    for (long i = 0; i < rings; ++i) {
        for (long k = 0; k < sides; ++k) {
            const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(rings);
            const double b = 2 * M_PI * static_cast<double>(k) / static_cast<double>(sides);
            // The distance from the axis runs from 20 to 40, so the tube never reaches the axis
            // and no two corners fall together there.
            const double r = 30 + 10 * std::cos(b);
            std::snprintf(line, sizeof line, "<vertex x=\"%.6g\" y=\"%.6g\" z=\"%.6g\"/>\n",
                          r * std::cos(a), r * std::sin(a), 10 * std::sin(b));
            xml += line;
        }
    }
    xml += "</vertices><triangles>\n";
    // Both indices wrap round, which closes the torus with shared corners instead of a doubled
    // seam. With 5000 rings of 100 sides, vertex(4999, 100) is 499900, the first corner of the
    // last ring, and vertex(5000, 3) is 3.
    const auto vertex = [&](long i, long k) { return (i % rings) * sides + k % sides; };
    for (long i = 0; i < rings; ++i) {
        for (long k = 0; k < sides; ++k) {
            const long a = vertex(i, k), b = vertex(i + 1, k), c = vertex(i + 1, k + 1),
                       d = vertex(i, k + 1);
            // The two triangles share the diagonal from a to c and keep the same winding. With 100
            // sides the first quadrilateral has corners 0, 100, 101 and 1, and gives 0 100 101 and
            // 0 101 1. The fixed text takes 60 characters, which leaves 16 digits for each of the
            // six numbers in line.
            std::snprintf(line, sizeof line,
                          "<triangle v1=\"%ld\" v2=\"%ld\" v3=\"%ld\"/>\n"
                          "<triangle v1=\"%ld\" v2=\"%ld\" v3=\"%ld\"/>\n",
                          a, b, c, a, c, d);
            xml += line;
        }
    }
    return xml +
           "</triangles></mesh></object>\n</resources>\n<build><item objectid=\"1\"/>"
           "</build>\n</model>\n";
}

// Relies on in_child having reset the program and set the memory limit in the same process. The
// result is read from the model store afterwards, and main counts the load only if it equals the
// number of triangles written.
long ours(const std::string& path) {
    std::string model_path = path;
    load_model(model_path);
    return model_state().polygon_count - 6;
}

// The importer owns the scene and frees it on return, so the faces are counted before that, and
// the freeing falls within the measured time. A failed import gives -1, which cannot match the
// expected count.
long assimp(const std::string& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene == nullptr) return -1;
    long faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        faces += scene->mMeshes[m]->mNumFaces;
    return faces;
}

#if defined(READ_3MF_BENCH_LIB3MF)
// Each call gives 0 on success, and the chain stops at the first failure, leaving triangles at -1.
// Whatever was obtained until then is still released at the end.
long lib3mf(const std::string& path) {
    using namespace NMR;
    PLib3MFModel* model = nullptr;
    PLib3MFModelReader* reader = nullptr;
    PLib3MFModelResourceIterator* meshes = nullptr;
    long triangles = -1;
    if (lib3mf_createmodel(&model) == 0 && lib3mf_model_queryreader(model, "3mf", &reader) == 0 &&
        lib3mf_reader_readfromfileutf8(reader, path.c_str()) == 0 &&
        lib3mf_model_getmeshobjects(model, &meshes) == 0) {
        triangles = 0;
        // movenext reports the end of the list through more, not through its result, so the loop
        // has to test both.
        BOOL more = false;
        std::vector<MODELMESHVERTEX> vertices;
        std::vector<MODELMESHTRIANGLE> faces;
        while (lib3mf_resourceiterator_movenext(meshes, &more) == 0 && more) {
            PLib3MFModelResource* mesh = nullptr;
            if (lib3mf_resourceiterator_getcurrent(meshes, &mesh) != 0) break;
            DWORD vertex_count = 0, triangle_count = 0;
            lib3mf_meshobject_getvertexcount(mesh, &vertex_count);
            lib3mf_meshobject_gettrianglecount(mesh, &triangle_count);
            // The buffers are sized from the mesh's own counts before the copying calls fill them,
            // and one pair serves all meshes, so it is reallocated only for a larger one.
            vertices.resize(vertex_count);
            faces.resize(triangle_count);
            lib3mf_meshobject_getvertices(mesh, vertices.data(), vertex_count, nullptr);
            lib3mf_meshobject_gettriangleindices(mesh, faces.data(), triangle_count, nullptr);
            triangles += triangle_count;
            lib3mf_release(mesh);
        }
    }
    if (meshes != nullptr) lib3mf_release(meshes);
    if (reader != nullptr) lib3mf_release(reader);
    if (model != nullptr) lib3mf_release(model);
    return triangles;
}
#endif

// Sent as raw bytes from child to parent, so it must stay a plain struct without pointers. The
// values of -1 mark a load that gave no result; main tests the time for it.
struct Measure {
    double milliseconds = -1;
    double peak_kib = -1;
    double triangles = -1;
};

// Runs one load in a forked child, so that neither its memory nor its program state carries over
// to the next load, and takes the figures back through a pipe. A child that crashes or sends too
// little gives a Measure of -1s.
Measure in_child(long (*load)(const std::string&), const std::string& path, bool is_ours) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    // Text still buffered here would be copied into the child, and a flush there would print it a
    // second time.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Our reader needs the program's state set up first. This is done before the peak is reset
        // and the clock started, so it counts towards neither figure.
        if (is_ours) {
            test_backend_reset();
            test_clock_set(0, 1000);
            program_reset();
            memory_set_limit(0xF0000000u);
            file_buffer_take();
        }
        // Writing 5 to clear_refs makes Linux lower the peak resident size to the present one.
        // Without it, an earlier peak of 50000 KiB would hide the first part of a load that climbs
        // from 20000 to 70000 KiB: the rise would read 20000 instead of 50000.
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr) std::fputs("5", clear), std::fclose(clear);
        const long before = status_kib("VmHWM");
        const auto start = std::chrono::steady_clock::now();
        const long built = load(path);
        const auto end = std::chrono::steady_clock::now();
        Measure out;
        out.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
        out.peak_kib = static_cast<double>(status_kib("VmHWM") - before);
        out.triangles = static_cast<double>(built);
        const ssize_t written = write(channel[1], &out, sizeof out);
        // Leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(written == sizeof out ? 0 : 1);
    }
    // The parent must close its own writing end, or the read below would wait forever for a child
    // that died without writing.
    close(channel[1]);
    Measure out;
    const ssize_t got = read(channel[0], &out, sizeof out);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

// Gives -1 for a step that reports failure, a value no real duration can have.
double milliseconds_of(const std::function<bool()>& step) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The reader's steps on the package's bytes, in this process: the medians of rounds.
void steps(const std::string& path, int rounds) {
    // The package is read into memory once, so the timed steps touch no disk.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The children set this limit only for themselves; this process has to set it before it
    // inflates anything.
    memory_set_limit(0xF0000000u);
    std::vector<double> deflate, zlib, xml;
    std::uint32_t size = 0;
    for (int round = 0; round < rounds; ++round) {
        // Filled by the first step of the round and used by the next two: libzip's output is sized
        // and checked by it, and expat parses its bytes. It can therefore be given back only after
        // the third.
        ZipBytes part;
        deflate.push_back(milliseconds_of([&] {
            ZipArchive archive;
            const char name[] = "3D/3dmodel.model";
            if (!zip_open(bytes.data(), bytes.size(), archive)) return false;
            const ZipEntry* entry = zip_find(archive, name, sizeof name - 1);
            return entry != nullptr && zip_take(archive, *entry, part) == zip_taken;
        }));
        size = part.size;
        zlib.push_back(milliseconds_of([&] {
            zip_error_t error;
            // The 0 leaves ownership of the buffer with bytes, which outlives the archive.
            zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
            zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (archive == nullptr) return false;
            zip_file_t* file = zip_fopen(archive, "3D/3dmodel.model", 0);
            std::vector<char> out(part.size);
            const bool whole = file != nullptr && zip_fread(file, out.data(), out.size()) ==
                                                      static_cast<zip_int64_t>(out.size());
            if (file != nullptr) zip_fclose(file);
            zip_close(archive);
            return whole;
        }));
        xml.push_back(milliseconds_of([&] {
            // Namespace handling is switched on, so its cost is part of the figure even though no
            // handler receives the names.
            XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
            // The whole part goes in as one final piece, so a document that breaks off early
            // counts as a failure.
            const bool whole =
                XML_Parse(parser, part.data, static_cast<int>(part.size), 1) == XML_STATUS_OK;
            XML_ParserFree(parser);
            return whole;
        }));
        zip_give(part);
    }
    std::printf("\nmodel part: %u bytes of XML\n", size);
    std::printf("%-30s %10.1f ms\n", "inflate, libdeflate", median(deflate));
    std::printf("%-30s %10.1f ms\n", "inflate, libzip (zlib)", median(zlib));
    std::printf("%-30s %10.1f ms\n", "XML, expat without handlers", median(xml));
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const long wanted = argc > 2 ? std::max(200L, std::atol(argv[2])) : 1000000;
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array; the
    // same array names the folder to remove at the end.
    char pattern[] = "/tmp/varnetide-3mf-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    // The number asked for is rounded down to whole rings of 200 triangles, with at least three
    // rings: 1000000 gives 5000 rings, 1050 gives 5 rings and 1000 triangles, and 200 still gives
    // 600.
    const long sides = 100, rings = std::max(3L, wanted / (2 * sides));
    const long triangles = 2 * rings * sides;
    const std::string path = std::string(pattern) + "/torus.3mf";
    {
        // The block closes the file before its size is read and the children open it, and frees
        // the XML and the package bytes before the first fork, so that the children do not start
        // with them in memory.
        std::vector<ZipPart> parts = package_parts_3mf();
        parts.push_back({"3D/3dmodel.model", torus_model(rings, sides)});
        const Bytes bytes = write_zip(parts);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("torus.3mf %ju bytes, %ld triangles\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(path)), triangles);
    struct Contender {
        const char* name;
        long (*load)(const std::string&);
        bool is_ours;
        std::vector<double> times;
        double peak_kib = 0;
    };
    std::vector<Contender> contenders = {{"ours", ours, true, {}, 0},
                                         {"assimp", assimp, false, {}, 0}};
#if defined(READ_3MF_BENCH_LIB3MF)
    contenders.push_back({"lib3mf", lib3mf, false, {}, 0});
#endif
    const std::size_t count = contenders.size();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            // With two contenders, round 0 runs ours then assimp and round 1 assimp then ours, so
            // neither always has the same place.
            Contender& c = contenders[(round + k) % count];
            const Measure m = in_child(c.load, path, c.is_ours);
            // A load with the wrong number of triangles counts as failed even if it returned
            // normally. It adds no time, and the other rounds still stand.
            if (m.milliseconds < 0 || m.triangles != static_cast<double>(triangles)) {
                std::fprintf(stderr, "%s failed (%.0f triangles)\n", c.name, m.triangles);
                continue;
            }
            c.times.push_back(m.milliseconds);
            // The highest peak of the rounds is kept, while the times are summed up by their
            // median and minimum.
            c.peak_kib = std::max(c.peak_kib, m.peak_kib);
        }
    }
    std::printf("\n%-10s %10s %10s %10s\n", "load", "median ms", "min ms", "peak MiB");
    for (const Contender& c : contenders) {
        // A contender that failed in every round has no minimum to read, so it is reported and
        // passed over here.
        if (c.times.empty()) {
            std::printf("%-10s %10s\n", c.name, "failed");
            continue;
        }
        std::printf("%-10s %10.1f %10.1f %10.1f\n", c.name, median(c.times),
                    *std::min_element(c.times.begin(), c.times.end()), c.peak_kib / 1024);
    }
    steps(path, rounds);
    std::filesystem::remove_all(pattern);
    return 0;
}
