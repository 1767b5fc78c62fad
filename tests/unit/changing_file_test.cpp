// A model file that is cut short or grows between the moment the loader reads
// its length and the moment the reader reads its bytes: the reader takes what
// the file holds then, and the percent counter stays within 0 to 100.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "load_fixture.h"
#include "support/load_steps.h"

namespace vt {
namespace {

// The file the reader below changes before it reads, and how.
std::string changed_path;
std::string appended;
off_t cut_to = -1;

void change_then_read_raw(File* file) {
    if (cut_to >= 0) {
        ASSERT_EQ(truncate(changed_path.c_str(), cut_to), 0);
    }
    if (!appended.empty()) {
        std::FILE* out = std::fopen(changed_path.c_str(), "ab");
        ASSERT_NE(out, nullptr);
        std::fwrite(appended.data(), 1, appended.size(), out);
        std::fclose(out);
    }
    read_raw(file);
}

class ChangingFileTest : public LoadTest {
protected:
    void TearDown() override {
        cut_to = -1;
        appended.clear();
        LoadTest::TearDown();
    }

    // RAW lines of n triangles, each one unit further along x.
    static std::string triangles(int first, int n) {
        std::string text;
        for (int i = first; i < first + n; ++i) {
            const std::string x = std::to_string(i);
            text += x + " 0 0 " + x + " 1 0 " + x + " 0 1\n";
        }
        return text;
    }

    // Loads the file through the loader's steps with the change in between.
    int load_changing(const std::string& text) {
        changed_path = write_file("m.raw", text);
        return exit_code_of(
            [] { load_steps(file_open(changed_path.c_str(), "rt"), change_then_read_raw); });
    }

    // Every percentage the counter showed.
    static std::vector<int> percentages() {
        std::vector<int> out;
        const std::string& console = test_console();
        for (std::size_t at = console.find('%'); at != std::string::npos;
             at = console.find('%', at + 1))
            out.push_back(std::atoi(console.substr(at - 3, 3).c_str()));
        return out;
    }
};

TEST_F(ChangingFileTest, CutShortGivesTheTrianglesLeftAndDropsTheCutOne) {
    const std::string text = "first\n" + triangles(0, 40);
    // The cut falls inside the 21st triangle's line.
    cut_to = static_cast<off_t>(text.find(triangles(20, 1)) + 7);
    EXPECT_EQ(load_changing(text), -1);
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), 20u);
    EXPECT_EQ(polygons.back().corner[0].x, 19);
    EXPECT_EQ(model_state().model_max.x, 19);
    for (int percent : percentages()) {
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
    }
}

TEST_F(ChangingFileTest, CutToNothingEndsWithNoPolygons) {
    cut_to = 0;
    EXPECT_EQ(load_changing("first\n" + triangles(0, 40)), -1);
    EXPECT_EQ(model_state().polygon_count, 6);  // the box alone: the loader's fatal case
}

TEST_F(ChangingFileTest, GrownFileIsReadToItsNewEnd) {
    appended = triangles(40, 400);
    EXPECT_EQ(load_changing("first\n" + triangles(0, 40)), -1);
    EXPECT_EQ(model_polygons().size(), 440u);
    EXPECT_EQ(model_state().model_max.x, 439);
    const std::vector<int> shown = percentages();
    ASSERT_FALSE(shown.empty());
    for (int percent : shown) {
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
    }
}

}  // namespace
}  // namespace vt
