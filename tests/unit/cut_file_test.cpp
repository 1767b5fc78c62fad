// Model files cut short while their reader has them mapped: the reads past
// the new end see zeros instead of ending the program by a bus error, and
// the load ends with its framed error; loaded again beside the model on
// screen, the file is refused and that model stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "load_fixture.h"
#include "model/parallel.h"
#include "model/pieces.h"
#include "platform/file.h"
#include "tools/writers/mesh_writers.h"
#include "tools/writers/torus_3ds.h"

namespace vt {
namespace {

// The file the hook cuts as soon as its reader has mapped it.
std::string cut_path;
bool cut_done = false;

void cut_when_mapped(const FileView& view) {
    if (cut_path.empty()) return;
    // Past the first page, into the middle of a record or a line.
    ASSERT_EQ(truncate(cut_path.c_str(), static_cast<off_t>(view.size / 2 + 7)), 0);
    cut_done = true;
}

// Objects of grids of triangles, enough bytes for many pieces of every format.
WriterModel grids(int objects) {
    WriterModel model;
    constexpr int side = 60;
    for (int o = 0; o < objects; ++o) {
        WriterObject object;
        object.index = static_cast<std::int16_t>(o + 1);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                object.vertices.push_back(Vec3{float(x), float(y), float(o + (x * y) % 7)});
        for (int y = 0; y + 1 < side; ++y) {
            for (int x = 0; x + 1 < side; ++x) {
                const auto at = [&](int dx, int dy) {
                    return static_cast<std::uint16_t>((y + dy) * side + x + dx + 1);
                };
                object.faces.push_back(WriterFace{{at(0, 0), at(1, 0), at(1, 1), at(1, 1)}});
                object.faces.push_back(WriterFace{{at(0, 0), at(1, 1), at(0, 1), at(0, 1)}});
            }
        }
        model.objects.push_back(std::move(object));
    }
    return model;
}

class CutFileTest : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        file_view_set_hook(cut_when_mapped);
    }
    void TearDown() override {
        file_view_set_hook(nullptr);
        cut_path.clear();
        cut_done = false;
        LoadTest::TearDown();
    }
};

TEST_F(CutFileTest, FileCutWhileMappedEndsTheLoadOrIsRefused) {
    const WriterModel model = grids(4);
    const std::string torus = path_of("t.3ds");
    ASSERT_TRUE(write_torus(20000, torus.c_str()));
    const std::string torus_bytes = read_whole_file(torus);
    struct Case {
        const char* name;
        std::string content;
        bool one_thread_maps;  // read through a mapping on one thread too
    };
    const Case cases[] = {
        {"b.stl", as_text(write_stl_binary(model)), true},
        {"t.stl", write_stl_text(model), true},
        {"m.obj", write_obj(model), true},
        {"l.ply", as_text(write_ply(model, PlyEncoding::little)), true},
        {"a.ply", as_text(write_ply(model, PlyEncoding::ascii)), true},
        {"t.3ds", torus_bytes, true},
        {"m.raw", write_raw(model), false},
        {"m.ray", write_ray(model), false},
        {"m.pol", as_text(write_pol(model, ByteOrder::little)), false},
        {"m.vol", as_text(write_vol(model, ByteOrder::big)), false},
        {"m.zdf", as_text(write_zdf(model, ByteOrder::little)), false},
    };
    for (const Case& c : cases) {
        for (const int threads : {1, 3}) {
            if (threads == 1 && !c.one_thread_maps) continue;
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            reload_start();
            parallel_set_threads(threads);
            piece_set_bytes(4096);
            cut_path = write_file(c.name, c.content);
            cut_done = false;
            EXPECT_EQ(load(cut_path), 255);
            EXPECT_TRUE(cut_done);
            EXPECT_TRUE(console_text().ends_with("\n\nError: File changed while loading [" +
                                                 cut_path + "]\n\n"))
                << console_text();

            // Loaded again beside a model: refused, without a word.
            reload_start();
            parallel_set_threads(threads);
            piece_set_bytes(4096);
            write_file(c.name, c.content);
            cut_done = false;
            std::string path = cut_path;
            EXPECT_EQ(load_model_file(path, true), load_no_polygons);
            EXPECT_TRUE(cut_done);
            EXPECT_EQ(test_console(), "");
        }
    }
}

TEST_F(CutFileTest, UncutFilesLoadAsEver) {
    // The guard is in place (a view was taken) and changes nothing for a
    // file that stays as it is.
    const WriterModel model = grids(2);
    for (const int threads : {1, 3}) {
        reload_start();
        parallel_set_threads(threads);
        const std::string path = write_file("u.stl", write_stl_binary(model));
        EXPECT_EQ(load(path), -1) << console_text();
        EXPECT_EQ(model_polygons().size(), 2u * 2 * 59 * 59);
    }
}

TEST(ViewGuard, BusErrorOutsideEveryViewStillEndsTheProgram) {
    // A mapping of the program's own, not a view, read past its file's end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = "/tmp/vt_guard_" + std::to_string(getpid());
    EXPECT_EXIT(
        {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            std::string page(8192, 'x');
            std::fwrite(page.data(), 1, page.size(), out);
            std::fclose(out);
            // A view first, so that the guard is installed.
            File* file = file_open(path.c_str(), "rb");
            FileView view;
            if (!file_view_take(file, view)) std::_Exit(3);
            std::FILE* in = std::fopen(path.c_str(), "rb");
            void* own = mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fileno(in), 0);
            if (truncate(path.c_str(), 0) != 0) std::_Exit(4);
            volatile const char* bytes = static_cast<const char*>(own);
            const char c = bytes[4096];
            std::_Exit(c == 0 ? 5 : 6);
        },
        // The system's end by the signal, or the report of a sanitizer whose
        // handler was there before (exit code 1); never the guard's zeros (5).
        [](int status) {
            return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
                   (WIFEXITED(status) && WEXITSTATUS(status) == 1);
        },
        "");
    unlink(path.c_str());
}

}  // namespace
}  // namespace vt
