// The model store's flatness test against a plain extended-precision form of
// it, on random faces made to sit at the edges: collinear and nearly
// collinear corners, tiny and huge coordinates, not-a-number patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "model/store.h"

namespace vt {
namespace {

float from_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The flatness test written out directly: z differences and components in
// single precision, the rest extended.
bool reference_is_flat(const Vec3* const corner[4]) {
    using Wide = long double;
    for (int i = 0; i < 4; ++i) {
        const Vec3& p = *corner[i];
        const Vec3& q = *corner[(i + 1) % 4];
        const Vec3& r = *corner[(i + 2) % 4];
        const float a = q.z - r.z;
        const float b = r.z - p.z;
        const float c = p.z - q.z;
        const float nx = static_cast<float>(Wide(p.y) * a + Wide(q.y) * b + Wide(r.y) * c);
        const float ny = static_cast<float>(-(Wide(p.x) * a + Wide(q.x) * b + Wide(r.x) * c));
        const float nz =
            static_cast<float>(Wide(p.x) * (Wide(q.y) - r.y) + Wide(q.x) * (Wide(r.y) - p.y) +
                               Wide(r.x) * (Wide(p.y) - q.y));
        const Wide length = std::sqrt(Wide(nx) * nx + Wide(ny) * ny + Wide(nz) * nz);
        if (length != 0 && !std::isnan(length)) return false;
    }
    return true;
}

class FaceMaker {
public:
    explicit FaceMaker(std::uint64_t seed) : random_(seed) {}

    // One coordinate of the face's kind, or of any kind.
    float coordinate() {
        switch (kind_ < 0 ? random_() % 8 : static_cast<std::uint64_t>(kind_)) {
            case 0:  // small integers: exact zeros and collinear triples
                return static_cast<float>(static_cast<int>(random_() % 9) - 4);
            case 1:  // below and around the smallest normal float
                return from_bits(sign() | static_cast<std::uint32_t>(random_() % 0x01800000u));
            case 2:  // huge: differences overflow to infinity
                return from_bits(
                    sign() | (0x7E000000u + static_cast<std::uint32_t>(random_() % 0x01800000u)));
            case 3:  // not-a-number patterns that pass the bad-vertex test
                return from_bits(sign() | 0x7F800000u |
                                 (1 + static_cast<std::uint32_t>(random_() % 0x3FFFFFu)));
            case 4:  // exponents anywhere
                return from_bits(static_cast<std::uint32_t>(random_()) & 0xFF7FFFFFu);
            default:  // ordinary model sizes
                return std::uniform_real_distribution<float>(-1000, 1000)(random_);
        }
    }

    // A corner on the line through a and b, or next to it by a few units
    // in the last place.
    Vec3 near_line(const Vec3& a, const Vec3& b) {
        const float t = std::uniform_real_distribution<float>(-2, 3)(random_);
        Vec3 v{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
        float* parts[3] = {&v.x, &v.y, &v.z};
        for (float* part : parts) {
            int steps = static_cast<int>(random_() % 5) - 2;
            for (; steps > 0; --steps)
                *part = std::nextafter(*part, INFINITY);
            for (; steps < 0; ++steps)
                *part = std::nextafter(*part, -INFINITY);
        }
        return v;
    }

    Vec3 point() { return Vec3{coordinate(), coordinate(), coordinate()}; }

    // Four corners; the third and the fourth the same record for a triangle.
    void face(Vec3 corner[4], bool& triangle) {
        const int shape = static_cast<int>(random_() % 4);
        kind_ = random_() % 2 == 0 ? -1 : static_cast<int>(random_() % 8);
        corner[0] = point();
        corner[1] = random_() % 4 == 0 ? corner[0] : point();
        corner[2] = shape < 2 ? near_line(corner[0], corner[1]) : point();
        corner[3] = shape % 2 == 0 ? near_line(corner[1], corner[2]) : point();
        triangle = random_() % 2 == 0;
    }

    std::uint64_t next() { return random_(); }

private:
    std::uint32_t sign() { return random_() % 2 == 0 ? 0u : 0x80000000u; }
    std::mt19937_64 random_;
    int kind_ = -1;
};

TEST(StoreTest, FaceIsFlatAgreesWithTheExtendedTestOnEdgeCases) {
    FaceMaker maker(20261222);
    int flat = 0;
    int tested = 0;
    for (int round = 0; round < 400000; ++round) {
        Vec3 corner[4];
        bool triangle = false;
        maker.face(corner, triangle);
        bool bad = false;
        for (const Vec3& v : corner)
            bad = bad || vertex_is_bad(v.x, v.y, v.z);
        if (bad) continue;
        Polygon polygon;
        for (int k = 0; k < 4; ++k)
            polygon.vertex[k] = &corner[k];
        if (triangle) polygon.vertex[3] = polygon.vertex[2];
        const bool expected = reference_is_flat(polygon.vertex);
        ASSERT_EQ(face_is_flat(polygon), expected)
            << "round " << round << ": (" << corner[0].x << ' ' << corner[0].y << ' ' << corner[0].z
            << ") (" << corner[1].x << ' ' << corner[1].y << ' ' << corner[1].z << ") ("
            << corner[2].x << ' ' << corner[2].y << ' ' << corner[2].z << ") (" << corner[3].x
            << ' ' << corner[3].y << ' ' << corner[3].z << ")";
        flat += expected;
        ++tested;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(flat, tested / 100);
    EXPECT_GT(tested - flat, tested / 10);
}

}  // namespace
}  // namespace vt
