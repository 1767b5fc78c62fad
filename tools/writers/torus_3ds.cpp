// The torus test model.
#include "tools/writers/torus_3ds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "tools/writers/writer_3ds.h"

namespace vt {

// Cuts the torus into bands around its main circle, one object with one mesh per band, then turns
// the model into bytes with write_3ds_image and writes them out. The step count along each band
// follows from count, with at least one step, so even a tiny count gives 16 * 500 = 8,000
// triangles.
bool write_torus(long count, const char* path) {
    const int meshes = static_cast<int>(std::max(16L, (count + 62499) / 62500));
    const long quads_per_mesh = std::max(1L, count / 2 / meshes);
    const int around = 250;  // along the tube's small circle
    const int along = static_cast<int>(std::max(1L, quads_per_mesh / around));
    Model3ds model;
    for (int m = 0; m < meshes; ++m) {
        Object3ds object;
        object.name = "band" + std::to_string(m);
        Mesh3ds mesh;
        for (int i = 0; i <= along; ++i) {
            // The last ring of a band has the same angle as the first ring of the next, so the
            // bands meet though they share no vertices.
            const double u = 2 * M_PI * (m * along + i) / (meshes * along);
            for (int j = 0; j <= around; ++j) {
                const double v = 2 * M_PI * j / around;
                const double r = 3 + std::cos(v);
                mesh.vertices.push_back({static_cast<float>(r * std::cos(u)),
                                         static_cast<float>(r * std::sin(u)),
                                         static_cast<float>(std::sin(v))});
            }
        }
        const int stride = around + 1;
        for (int i = 0; i < along; ++i)
            for (int j = 0; j < around; ++j) {
                // At most 125 steps make 126 * 251 = 31,626 vertices, so these numbers fit 16
                // bits.
                const auto a = static_cast<std::uint16_t>(i * stride + j);
                const auto b = static_cast<std::uint16_t>(a + stride);
                mesh.faces.push_back({a, b, static_cast<std::uint16_t>(b + 1), 7});
                mesh.faces.push_back(
                    {a, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(a + 1), 7});
            }
        object.meshes.push_back(std::move(mesh));
        model.objects.push_back(std::move(object));
    }
    const Image3ds image = write_3ds_image(model);
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool good =
        std::fwrite(image.bytes.data(), 1, image.bytes.size(), file) == image.bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only then.
    return std::fclose(file) == 0 && good;
}

}  // namespace vt
