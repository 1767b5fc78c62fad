// The glTF loading table: this program against assimp and cgltf, and a
// Draco GLB against the Draco decoder's own time.
//
// The files are written at start into a temporary folder: a GLB of one mesh
// of a torus of 10 million triangles (32-bit indices, every corner shared by
// six triangles), a .gltf with its .bin of 1 million triangles over 1,000
// nodes (a mesh of a thousand triangles each, every node moved), and a GLB of
// a torus of 1 million triangles compressed by KHR_draco_mesh_compression.
//
// Every load runs in a fresh process: this program runs itself again with
// --one, which loads one file once and reports its time (from the open to
// the model built, or to the peer's arrays filled) and the triangles; the
// peak resident size comes from the child's resource use. Rounds are
// interleaved, one load of each contender a round in an order turned by one
// every round; a ratio is the median of the rounds' own ratios.
//
// cgltf: cgltf_parse_file, cgltf_load_buffers, then every triangle
// primitive of every node read into arrays (cgltf_accessor_unpack_floats and
// cgltf_accessor_unpack_indices); compiled from ../shared/peers when that
// folder held it at build time. draco: the file read, the compressed view
// decoded by draco::Decoder, its positions and faces copied into arrays.
//
// Run: build with -DVARNETIDE_BENCH=ON, then build/bench/gltf_bench [rounds]
// (5 unless told).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/scene.h>
#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <algorithm>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#if defined(GLTF_BENCH_CGLTF)
#define CGLTF_IMPLEMENTATION
#include "cgltf/cgltf.h"
#endif

#include "bench/bench_stats.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "tools/writers/gltf_writer.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

// ---- The files ----

// A torus of columns × rows points; each quad two triangles.
void torus(int columns, int rows, std::vector<float>& points, std::vector<std::uint32_t>& numbers,
           float shift = 0) {
    // Rows are the outer loop, so point (i, j) lands at j * columns + i, the numbering that n
    // below relies on.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            // u runs round the tube, of radius 60, and v round the ring, of radius 200. Both stop
            // one step short of the full turn, so no point is stored twice at the seam.
            const double u = 2 * std::numbers::pi * i / columns;
            const double v = 2 * std::numbers::pi * j / rows;
            points.push_back(static_cast<float>((200 + 60 * std::cos(u)) * std::cos(v)) + shift);
            points.push_back(static_cast<float>(60 * std::sin(u)));
            points.push_back(static_cast<float>((200 + 60 * std::cos(u)) * std::sin(v)));
        }
    // The remainders close the surface by leading the last column and row back to the first. With
    // 25 columns and 20 rows, n(25, 19) is 475, the start of the last row, and n(24, 20) is 24.
    const auto n = [&](int i, int j) {
        return static_cast<std::uint32_t>((j % rows) * columns + i % columns);
    };
    // All quads are cut along the same diagonal, from (i, j) to (i + 1, j + 1), which gives 2 *
    // columns * rows triangles.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            numbers.insert(numbers.end(), {n(i, j), n(i + 1, j), n(i + 1, j + 1), n(i, j),
                                           n(i + 1, j + 1), n(i, j + 1)});
}

// The size is in bytes. The data goes in as it lies in memory, so the buffers come out right for
// glTF on a little-endian machine.
void append(Bytes& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// A file that could not be opened also gives false, since writing to a failed stream leaves it
// failed.
bool save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// One mesh of points and triangles per node; the nodes named by the scene.
// Returns the JSON; the buffer goes to bin.
std::string meshes_json(const std::vector<std::vector<float>>& points,
                        const std::vector<std::vector<std::uint32_t>>& numbers,
                        const std::vector<float>& shifts, const std::string& uri, Bytes& bin) {
    std::string meshes, nodes, accessors, views, roots;
    // Mesh m owns views and accessors 2m (points) and 2m + 1 (indices), and node m shows it. Mesh
    // 3, for instance, uses 6 and 7. The order of appending here must keep to that numbering.
    for (std::size_t m = 0; m < points.size(); ++m) {
        // Both offsets are read from the buffer's size just before the data is appended.
        // Everything appended is made of 4-byte values, so a buffer that starts empty keeps them
        // aligned to 4.
        const std::size_t at = bin.size();
        append(bin, points[m].data(), points[m].size() * 4);
        const std::size_t index_at = bin.size();
        append(bin, numbers[m].data(), numbers[m].size() * 4);
        const std::string sep = m == 0 ? "" : ",";
        views += sep + R"({"buffer":0,"byteOffset":)" + std::to_string(at) + R"(,"byteLength":)" +
                 std::to_string(index_at - at) + R"(},{"buffer":0,"byteOffset":)" +
                 std::to_string(index_at) + R"(,"byteLength":)" +
                 std::to_string(bin.size() - index_at) + "}";
        // In glTF 5126 means float and 5125 unsigned int. The count is in elements, not numbers:
        // three floats make one VEC3, while each index is a SCALAR of its own.
        accessors += sep + R"({"bufferView":)" + std::to_string(2 * m) +
                     R"(,"componentType":5126,"count":)" + std::to_string(points[m].size() / 3) +
                     R"(,"type":"VEC3"},{"bufferView":)" + std::to_string(2 * m + 1) +
                     R"(,"componentType":5125,"count":)" + std::to_string(numbers[m].size()) +
                     R"(,"type":"SCALAR"})";
        meshes += sep + R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(2 * m) +
                  R"(},"indices":)" + std::to_string(2 * m + 1) + "}]}";
        nodes += sep + R"({"mesh":)" + std::to_string(m) + R"(,"translation":[)" +
                 std::to_string(shifts[m]) + ",0,0]}";
        roots += sep + std::to_string(m);
    }
    // The buffer's length is known only now that all meshes are in it. With an empty uri the
    // buffer names no file, which in a GLB means the binary chunk.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots +
           R"(]}],"nodes":[)" + nodes + R"(],"meshes":[)" + meshes + R"(],"accessors":[)" +
           accessors + R"(],"bufferViews":[)" + views + R"(],"buffers":[{"byteLength":)" +
           std::to_string(bin.size()) + (uri.empty() ? "" : R"(,"uri":")" + uri + "\"") + "}]}";
}

bool write_big_glb(const std::string& path) {
    std::vector<std::vector<float>> points(1);
    std::vector<std::vector<std::uint32_t>> numbers(1);
    // 2500 * 2000 gives 5 million points of 12 bytes and 30 million indices of 4, so the buffer
    // holds 60 MB and 120 MB.
    torus(2500, 2000, points[0], numbers[0]);  // 10 million triangles
    Bytes bin;
    const std::string json = meshes_json(points, numbers, {0}, "", bin);
    return save(path, write_glb(json, bin));
}

bool write_nodes_gltf(const std::string& folder) {
    std::vector<std::vector<float>> points(1000);
    std::vector<std::vector<std::uint32_t>> numbers(1000);
    std::vector<float> shifts;
    for (int m = 0; m < 1000; ++m) {
        // The shift by m gives each mesh points of its own, so no mesh is a copy of another that a
        // loader could merge.
        torus(25, 20, points[m], numbers[m], static_cast<float>(m));  // 1,000 triangles
        // A torus is 520 wide, so steps of 600 keep neighbours apart. The row starts again after
        // 40 nodes: node 39 is moved by 23,400 and node 40 by 0.
        shifts.push_back(static_cast<float>(m % 40) * 600);
    }
    Bytes bin;
    const std::string json = meshes_json(points, numbers, shifts, "nodes.bin", bin);
    // The .gltf is written only once its .bin has been, and it refers to it by the bare name, so
    // the two must stay in one folder.
    return save(folder + "/nodes.bin", bin) &&
           save(folder + "/nodes.gltf", Bytes(json.begin(), json.end()));
}

bool write_draco_glb(const std::string& path) {
    std::vector<float> points;
    std::vector<std::uint32_t> numbers;
    torus(1000, 500, points, numbers);  // 1 million triangles
    draco::Mesh mesh;
    const auto count = static_cast<std::uint32_t>(points.size() / 3);
    mesh.set_num_points(count);
    draco::GeometryAttribute position;
    // Three floats a point, hence a stride of 12 bytes. No buffer is given here, as AddAttribute
    // makes the storage.
    position.Init(draco::GeometryAttribute::POSITION, nullptr, 3, draco::DT_FLOAT32, false, 12, 0);
    // The true asks for the identity mapping, in which point i uses value i. That is why the loop
    // below can store values by point number.
    const int attribute = mesh.AddAttribute(position, true, count);
    for (std::uint32_t i = 0; i < count; ++i)
        mesh.attribute(attribute)->SetAttributeValue(draco::AttributeValueIndex(i), &points[3 * i]);
    for (std::size_t f = 0; f < numbers.size(); f += 3)
        mesh.AddFace({draco::PointIndex(numbers[f]), draco::PointIndex(numbers[f + 1]),
                      draco::PointIndex(numbers[f + 2])});
    draco::Encoder encoder;
    // Positions are rounded to a grid of 14 bits a coordinate. Over the torus's widest extent of
    // 520 that is a step of about 0.03, so the decoded points differ slightly from those made
    // here.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 14);
    draco::EncoderBuffer buffer;
    // A failed encoding writes no file, and main then stops.
    if (!encoder.EncodeMeshToBuffer(mesh, &buffer).ok()) return false;
    Bytes bin;
    append(bin, buffer.data(), buffer.size());
    // Inside the extension POSITION is matched to the attribute's unique id in the Draco data,
    // whereas the primitive's own POSITION names an accessor.
    const std::string id = std::to_string(mesh.attribute(attribute)->unique_id());
    // The accessors have no bufferView: they only state type and count, and the data comes from
    // the compressed view. With no uncompressed copy to fall back on, the extension is listed as
    // required as well as used.
    const std::string json =
        R"({"asset":{"version":"2.0"},"extensionsUsed":["KHR_draco_mesh_compression"],)"
        R"("extensionsRequired":["KHR_draco_mesh_compression"],"scene":0,"scenes":[{"nodes":[0]}],)"
        R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,)"
        R"("extensions":{"KHR_draco_mesh_compression":{"bufferView":0,"attributes":{"POSITION":)" +
        id + R"(}}}}]}],"accessors":[{"componentType":5126,"count":)" + std::to_string(count) +
        R"(,"type":"VEC3"},{"componentType":5125,"count":)" + std::to_string(numbers.size()) +
        R"(,"type":"SCALAR"}],"bufferViews":[{"buffer":0,"byteLength":)" +
        std::to_string(bin.size()) + R"(}],"buffers":[{"byteLength":)" +
        std::to_string(bin.size()) + "}]}";
    return save(path, write_glb(json, bin));
}

// ---- One load, in the child ----

struct Loaded {
    // The -1 values stand for a load that failed; a loader that returns early leaves them in
    // place.
    double milliseconds = -1;
    long triangles = -1;
};

Loaded load_ours(const std::string& path) {
    // All of this setting up comes before the clock starts.
    test_backend_reset();
    test_clock_set(0, 1000);
    program_reset();
    // Widened to 64 bits before the shift, as 64 << 30 does not fit an int.
    memory_set_limit(std::uint64_t{64} << 30);
    file_buffer_take();
    std::string model_path = path;
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    load_model(model_path);
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const ModelState& model = model_state();
    // A quad counts as two triangles. The 12 taken off are the six quads of the bounding box,
    // which are not in the file.
    loaded.triangles = model.triangle_count + 2 * model.quad_count - 12;
    return loaded;
}

Loaded load_assimp(const std::string& path) {
    Assimp::Importer importer;
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    // Flags of 0 ask for no post-processing steps.
    const aiScene* scene = importer.ReadFile(path, 0);
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The clock has stopped by now, so a failed read still carries a time, but its triangle count
    // stays -1.
    if (scene == nullptr) return loaded;
    loaded.triangles = 0;
    // Counting the faces is outside the timed part; points and lines, with one or two indices, add
    // nothing.
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f)
            loaded.triangles += scene->mMeshes[m]->mFaces[f].mNumIndices == 3;
    return loaded;
}

#if defined(GLTF_BENCH_CGLTF)
Loaded load_cgltf(const std::string& path) {
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    cgltf_options options{};
    cgltf_data* data = nullptr;
    if (cgltf_parse_file(&options, path.c_str(), &data) != cgltf_result_success) return loaded;
    // Parsing alone leaves external or binary data unread; this call supplies the buffers that the
    // accessors below are unpacked from.
    if (cgltf_load_buffers(&options, data, path.c_str()) != cgltf_result_success) {
        cgltf_free(data);
        return loaded;
    }
    std::vector<std::vector<float>> points;
    std::vector<std::vector<std::uint32_t>> numbers;
    long triangles = 0;
    // The walk goes by node and not by mesh, so a mesh shown by two nodes would be unpacked twice,
    // and a node without a mesh adds nothing.
    for (cgltf_size n = 0; n < data->nodes_count; ++n) {
        const cgltf_mesh* mesh = data->nodes[n].mesh;
        if (mesh == nullptr) continue;
        for (cgltf_size p = 0; p < mesh->primitives_count; ++p) {
            const cgltf_primitive& primitive = mesh->primitives[p];
            if (primitive.type != cgltf_primitive_type_triangles) continue;
            for (cgltf_size a = 0; a < primitive.attributes_count; ++a) {
                if (primitive.attributes[a].type != cgltf_attribute_type_position) continue;
                const cgltf_accessor* accessor = primitive.attributes[a].data;
                points.emplace_back(accessor->count * 3);
                cgltf_accessor_unpack_floats(accessor, points.back().data(), points.back().size());
            }
            if (primitive.indices != nullptr) {
                numbers.emplace_back(primitive.indices->count);
                // The 4 is the size in bytes of one output index and has to match the uint32_t
                // elements of the vector.
                cgltf_accessor_unpack_indices(primitive.indices, numbers.back().data(), 4,
                                              numbers.back().size());
                triangles += static_cast<long>(primitive.indices->count / 3);
            }
        }
    }
    // Read before cgltf_free, so releasing the data is not part of the time.
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    loaded.triangles = triangles;
    cgltf_free(data);
    return loaded;
}
#endif

// The Draco decoder alone: the file read, the binary chunk's view decoded
// (the view begins the chunk in the files written here), positions and faces copied.
Loaded load_draco(const std::string& path) {
    Loaded loaded;
    const Clock::time_point start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t json_length;
    // A GLB begins with a 12-byte header, followed by the length of the JSON chunk. The copy by
    // memcpy avoids reading an integer through a char pointer.
    std::memcpy(&json_length, file.data() + 12, 4);
    // The 20 covers the file header and the JSON chunk's length and type, and the 8 the binary
    // chunk's own. The length is rounded up to a multiple of 4: 601 becomes 604 and bin 632, while
    // 604 stays as it is.
    const std::size_t bin = 20 + (json_length + 3) / 4 * 4 + 8;
    draco::DecoderBuffer buffer;
    buffer.Init(file.data() + bin, file.size() - bin);
    draco::Decoder decoder;
    auto result = decoder.DecodeMeshFromBuffer(&buffer);
    if (!result.ok()) return loaded;
    const std::unique_ptr<draco::Mesh> mesh = std::move(result).value();
    const draco::PointAttribute* position =
        mesh->GetNamedAttribute(draco::GeometryAttribute::POSITION);
    std::vector<float> points(std::size_t{mesh->num_points()} * 3);
    // Points and stored values are numbered separately in a decoded mesh, so mapped_index has to
    // translate. Points that share a value are written out once each.
    for (std::uint32_t i = 0; i < mesh->num_points(); ++i)
        position->ConvertValue<float>(position->mapped_index(draco::PointIndex(i)), 3,
                                      &points[3 * std::size_t{i}]);
    std::vector<std::uint32_t> faces(std::size_t{mesh->num_faces()} * 3);
    for (std::uint32_t f = 0; f < mesh->num_faces(); ++f)
        for (int k = 0; k < 3; ++k)
            faces[3 * std::size_t{f} + k] = mesh->face(draco::FaceIndex(f))[k].value();
    // Taken after both copies, so that this contender too is timed up to filled arrays, as cgltf
    // is.
    loaded.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    loaded.triangles = mesh->num_faces();
    return loaded;
}

// Needs argv[2] and argv[3], which main checks. An unknown contender matches no line below and is
// reported as -1 -1.
int run_one(char** argv) {
    const std::string contender = argv[2], path = argv[3];
    Loaded loaded;
    if (contender == "ours") loaded = load_ours(path);
    if (contender == "assimp") loaded = load_assimp(path);
#if defined(GLTF_BENCH_CGLTF)
    if (contender == "cgltf") loaded = load_cgltf(path);
#endif
    if (contender == "draco") loaded = load_draco(path);
    // run_fresh reads this line back with sscanf from the start of the child's output, so the two
    // formats must agree and nothing may be printed before it.
    std::printf("%.3f %ld\n", loaded.milliseconds, loaded.triangles);
    std::fflush(stdout);
    return 0;
}

// ---- The rounds, in the parent ----

struct Run {
    Loaded loaded;
    double peak_mib = -1;
};

// Set by main before the first measure, since run_fresh starts this path.
std::string self_path;

// Returns the -1 defaults when the pipe cannot be made, when the child exits with an error or when
// its line cannot be read.
Run run_fresh(const std::string& contender, const std::string& path) {
    int channel[2];
    Run run;
    if (pipe(channel) != 0) return run;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The child's standard output becomes the pipe. The two original descriptors are then
        // closed, as descriptor 1 is all it needs after the exec.
        dup2(channel[1], 1);
        close(channel[0]);
        close(channel[1]);
        // The argument list is variadic, so the null at its end needs the cast to be passed as a
        // pointer.
        execl(self_path.c_str(), self_path.c_str(), "--one", contender.c_str(), path.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without flushing the stdio buffers copied
        // from the parent, and the status 127 makes the parent discard the run.
        _exit(127);
    }
    // While the parent held its own copy of the write end open, the read below would never see the
    // end of the output.
    close(channel[1]);
    char text[128] = {};
    std::size_t got = 0;
    // A pipe may deliver the line in pieces, so reading goes on until the end or until 127 bytes
    // are in. The last byte of the zeroed array is never written, which keeps the text terminated.
    for (ssize_t n;
         got + 1 < sizeof text && (n = read(channel[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    close(channel[0]);
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and hands over the resource use of that one process, where
    // getrusage would add up all children waited for so far.
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    // A partly read line may have filled only the time, so a new Run is returned instead.
    if (std::sscanf(text, "%lf %ld", &run.loaded.milliseconds, &run.loaded.triangles) != 2)
        return Run{};
    // Linux gives ru_maxrss in KiB.
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

void measure(const char* name, const std::string& path, const std::vector<std::string>& contenders,
             int rounds) {
    // Runs are kept by contender and then by round, so runs[c][r] and runs[0][r] come from the
    // same round whatever the order was.
    std::vector<std::vector<Run>> runs(contenders.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            // With three contenders round 0 goes 0, 1, 2 and round 1 goes 1, 2, 0, so none of them
            // keeps the place right after another's load for good.
            const std::size_t c = (static_cast<std::size_t>(round) + k) % contenders.size();
            runs[c].push_back(run_fresh(contenders[c], path));
        }
    std::printf("\n%s (%.1f MB)\n", name,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    std::printf("  %-8s %12s %12s %10s %14s %14s\n", "loader", "triangles", "median ms", "peak MiB",
                "ours / it", "peak ours/it");
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        std::vector<double> times, peaks, ratios, peak_ratios;
        for (std::size_t r = 0; r < runs[c].size(); ++r) {
            times.push_back(runs[c][r].loaded.milliseconds);
            peaks.push_back(runs[c][r].peak_mib);
            // Contender 0 is the one compared with the others, so the list passed in must begin
            // with ours. 200 ms against 400 gives 0.5: below 1 means ours is faster. Its own row
            // shows 1.
            ratios.push_back(runs[0][r].loaded.milliseconds / runs[c][r].loaded.milliseconds);
            peak_ratios.push_back(runs[0][r].peak_mib / runs[c][r].peak_mib);
        }
        // The triangle count is the first round's, shown so that a loader that read something else
        // stands out.
        std::printf("  %-8s %12ld %12.1f %10.1f %14.3f %14.3f\n", contenders[c].c_str(),
                    runs[c].empty() ? -1 : runs[c][0].loaded.triangles, median(times),
                    median(peaks), median(ratios), median(peak_ratios));
    }
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
    using namespace vt;
    // Checked before anything else, so that a child neither writes the files nor starts children
    // of its own.
    if (argc >= 4 && std::strcmp(argv[1], "--one") == 0) return run_one(argv);
    self_path = std::filesystem::canonical("/proc/self/exe").string();
    // atoi gives 0 for text that is not a number, and max turns this or a negative count into one
    // round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The process id keeps two runs at the same time out of each other's files.
    const std::string folder = "/tmp/vt_gltf_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    if (!write_big_glb(folder + "/big.glb") || !write_nodes_gltf(folder) ||
        !write_draco_glb(folder + "/draco.glb")) {
        std::fprintf(stderr, "gltf_bench: cannot write the files in %s\n", folder.c_str());
        return 1;
    }
    double load[3];
    // getloadavg returns how many figures it could get; the line is left out unless all three are
    // there.
    if (getloadavg(load, 3) == 3)
        std::printf("load average at start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
#if defined(GLTF_BENCH_CGLTF)
    measure("GLB, 10M triangles in one mesh", folder + "/big.glb", {"ours", "assimp", "cgltf"},
            rounds);
#else
    std::printf(
        "cgltf: ../shared/peers/cgltf absent at build time, measured against assimp only\n");
    measure("GLB, 10M triangles in one mesh", folder + "/big.glb", {"ours", "assimp"}, rounds);
#endif
    measure("glTF and .bin, 1M triangles over 1,000 nodes", folder + "/nodes.gltf",
            {"ours", "assimp"}, rounds);
    measure("Draco GLB, 1M triangles", folder + "/draco.glb", {"ours", "draco"}, rounds);
    if (getloadavg(load, 3) == 3)
        std::printf("\nload average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // The variable only has to exist, even with an empty value, for the files to be kept.
    if (std::getenv("GLTF_BENCH_KEEP") == nullptr) std::filesystem::remove_all(folder);
    return 0;
}
