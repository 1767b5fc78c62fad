// The memory account, its limit and its trace.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "shell_fixture.h"

namespace vt {
namespace {

// The text with every address in braces ({ and 8 or more hexadecimal digits
// and }) written as {ADDRESS}; an address of fewer digits stays as it is.
std::string with_addresses_hidden(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t digits = 0;
        if (text[at] == '{') {
            while (at + 1 + digits < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[at + 1 + digits])) &&
                   !std::islower(static_cast<unsigned char>(text[at + 1 + digits])))
                ++digits;
        }
        if (digits >= 8 && at + 1 + digits < text.size() && text[at + 1 + digits] == '}') {
            out += "{ADDRESS}";
            at += digits + 2;
        } else {
            out += text[at++];
        }
    }
    return out;
}

class MemoryTest : public ShellTest {
protected:
    // Sizes the memory from the options, as the entry point does after dbg_setup.
    void size_with(std::vector<std::string> words) {
        words.push_back("m.raw");
        start(words);
        dbg_setup();
        memory_sizing();
    }
};

TEST_F(MemoryTest, LimitFromOptionM) {
    // The argument is read as a decimal number after blanks and a sign;
    // what is not a number gives 0.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"1000", 1018880}, {"5", 0},     {"4", 0},        {"0", 0},      {"abc", 0},
        {"6", 1024},       {"06", 1024}, {"9", 4096},     {"99", 96256}, {" 90x", 87040},
        {"+9", 4096},      {":", 0},     {"\t\r9", 4096}, {"\b9", 0},
    };
    for (const auto& [kilobytes, limit] : cases) {
        reset_all();
        size_with({"-m", kilobytes});
        EXPECT_EQ(memory_limit(), limit) << kilobytes;
        EXPECT_EQ(test_console(), "");  // no "Sizing memory" with -m
    }
}

TEST_F(MemoryTest, ZeroLimitRefusesEveryBlock) {
    size_with({"-m", "4"});
    EXPECT_EQ(block_take(0, ""), nullptr);
    EXPECT_EQ(block_take_lasting(12, ""), nullptr);
    EXPECT_EQ(memory_in_use(), 0u);
}

// The memory and swap the machine reports free now, in bytes.
std::uint64_t machine_room() {
    std::uint64_t available_kib = 0;
    std::uint64_t swap_kib = 0;
    std::FILE* info = std::fopen("/proc/meminfo", "r");
    if (info == nullptr) return 0;
    char line[256];
    while (std::fgets(line, sizeof line, info) != nullptr) {
        std::sscanf(line, "MemAvailable: %lu", &available_kib);
        std::sscanf(line, "SwapFree: %lu", &swap_kib);
    }
    std::fclose(info);
    return (available_kib + swap_kib) * 1024;
}

TEST_F(MemoryTest, ProbeWhenNoLimitIsGiven) {
    // Other processes take and give memory meanwhile: the probe is held
    // against the larger room of before and after it.
    const std::uint64_t before = machine_room();
    size_with({});
    const std::uint64_t after = machine_room();
    ASSERT_GT(before, 0u);
    EXPECT_EQ(test_console(), "Sizing memory\n");
    // What the probe finds depends on the machine and its allocator: at
    // most the room the machine reports, less the reserve of 5120 bytes.
    EXPECT_GT(memory_limit(), 0u);
    // The machine's room may have grown a little since the probe.
    EXPECT_LE(memory_limit(), std::max(before, after) + (std::uint64_t{1} << 30));
}

TEST_F(MemoryTest, ProbeKeepsWithinTheControlGroupsRoom) {
    // Made-up group files: the probe finds the group's limit less what the
    // group uses, in blocks from 2048 bytes up, whatever else the list holds.
    // A group of no limit leaves the machine's room, far more than these.
    constexpr std::uint64_t unlimited = ~std::uint64_t{0};
    struct Case {
        const char* list;
        const char* max;      // null: no file
        const char* current;  // null: no file
        std::uint64_t probed;
    };
    const Case cases[] = {
        {"12:memory:/other\n0::/mine\n", "50000000\n", "1000000\n", 49000000 & ~2047u},
        {"0::/mine\n3:cpu:/other\n", "9000000", nullptr, 9000000 & ~2047u},
        {"0::/mine\n", "0\n", nullptr, 0},
        {"0::/mine\n", "8192\n", "9000\n", 0},  // over its limit: no room
        {"0::/mine\n", "max\n", "1000\n", unlimited},
        {"0::/mine\n", nullptr, "1000\n", unlimited},
    };
    char pattern[] = "/tmp/vt_group_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const auto write = [](const std::filesystem::path& path, const char* text) {
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(text, out);
        std::fclose(out);
    };
    for (const Case& c : cases) {
        reset_all();
        std::filesystem::remove_all(root / "mine");
        std::filesystem::create_directories(root / "mine");
        write(root / "cgroup", c.list);
        if (c.max != nullptr) write(root / "mine" / "memory.max", c.max);
        if (c.current != nullptr) write(root / "mine" / "memory.current", c.current);
        memory_set_group_files((root / "cgroup").c_str(), root.c_str());
        const std::uint64_t probed = memory_probe();
        if (c.probed == unlimited)
            EXPECT_GT(probed, std::uint64_t{1} << 28) << c.list << c.max;
        else
            EXPECT_EQ(probed, c.probed) << c.list << c.max;
    }
    std::filesystem::remove_all(root);
}

TEST_F(MemoryTest, FileLengthOfAFileBeyondFourGibibytes) {
    // A sparse file: its length without its bytes on disk.
    char pattern[] = "/tmp/vt_length_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    constexpr std::int64_t length = (std::int64_t{5} << 30) + 3;
    const bool sized = ftruncate(fd, length) == 0;
    close(fd);
    File* file = sized ? file_open(pattern, "rb") : nullptr;
    if (file != nullptr) {
        EXPECT_EQ(file_length(file), length);
        EXPECT_EQ(file_getc(file), 0);  // left at its start
        file_close(file);
    }
    std::remove(pattern);
    if (!sized) GTEST_SKIP() << "the temporary directory takes no file of 5 GiB";
    EXPECT_NE(file, nullptr);
}

TEST_F(MemoryTest, AccountIsKeptBeyondFourGibibytes) {
    // Counted records never given back carry the account past 32 bits; the
    // limit and what is left stay exact there.
    const std::uint64_t limit = (std::uint64_t{5} << 30) + 100;
    memory_set_limit(limit);
    const std::uint64_t records = (std::uint64_t{1} << 32) / 54 + 1000;
    for (std::uint64_t i = 0; i < records; i += 60000) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(60000, records - i));
        LastingRun run = block_run_lasting(48);
        block_run_end(run, std::uint64_t{count} * 48, count);
    }
    EXPECT_EQ(memory_in_use(), records * 54);
    EXPECT_EQ(memory_left(), limit - records * 54);
    EXPECT_NE(block_take_lasting(48, ""), nullptr);
    memory_set_limit(memory_in_use() + 53);
    EXPECT_EQ(block_take_lasting(48, ""), nullptr);
}

TEST_F(MemoryTest, AccountCountsSixBytesPerBlockAndRefusesOverTheLimit) {
    memory_set_limit(1000);
    void* one = block_take(0, "");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(memory_in_use(), 7u);
    std::uint32_t exact = memory_left() - 6;
    EXPECT_EQ(block_take(exact + 1, ""), nullptr);
    void* all = block_take(exact, "");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(memory_left(), 0u);
    block_give(all, exact, "");
    block_give(one, 1, "");
    EXPECT_EQ(memory_in_use(), 0u);

    void* record = block_take_lasting(12, "");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(memory_in_use(), 18u);
}

TEST_F(MemoryTest, LastingRecordsAreDistinctAndAligned) {
    memory_set_limit(100u << 20);
    std::vector<char*> records;
    for (int i = 0; i < 100000; ++i) {
        char* record = static_cast<char*>(block_take_lasting(48, ""));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record) % 8, 0u);
        record[0] = static_cast<char>(i);
        record[47] = static_cast<char>(i);
        records.push_back(record);
    }
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(records[i][47], static_cast<char>(i));
    EXPECT_EQ(memory_in_use(), 100000u * 54u);
}

TEST_F(MemoryTest, PackedRecordsFollowEachOtherAndKeepTheAccount) {
    memory_set_limit(100u << 20);
    // Records of three floats at 4-byte alignment lie 12 bytes apart; an
    // 8-aligned record after them skips to the next multiple of 8.
    char* first = static_cast<char*>(block_take_lasting(12, "", 4));
    char* second = static_cast<char*>(block_take_lasting(12, "", 4));
    char* third = static_cast<char*>(block_take_lasting(12, "", 4));
    char* wide = static_cast<char*>(block_take_lasting(48, ""));
    EXPECT_EQ(second - first, 12);
    EXPECT_EQ(third - second, 12);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 8, 0u);
    EXPECT_EQ(wide - third, 16);
    EXPECT_EQ(memory_in_use(), 3u * 18u + 54u);
    // Shared records count as new ones.
    EXPECT_TRUE(block_count_lasting(first, 12, ""));
    EXPECT_EQ(memory_in_use(), 4u * 18u + 54u);
    memory_set_limit(memory_in_use() + 17);
    EXPECT_FALSE(block_count_lasting(first, 12, ""));
    EXPECT_EQ(block_take_lasting(12, "", 4), nullptr);
    EXPECT_EQ(memory_in_use(), 4u * 18u + 54u);
    memory_set_limit(memory_in_use() + 18);
    EXPECT_TRUE(block_count_lasting(first, 12, ""));
    EXPECT_EQ(memory_left(), 0u);
    // After records of odd sizes the next ones still keep their alignment.
    memory_set_limit(100u << 20);
    for (std::uint32_t size : {1u, 2u, 3u, 5u, 6u, 7u}) {
        ASSERT_NE(block_take_lasting(size, "", 1), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block_take_lasting(4, "", 4)) % 4, 0u) << size;
        ASSERT_NE(block_take_lasting(size, "", 1), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block_take_lasting(8, "")) % 8, 0u) << size;
    }
    // Many packed records across arena chunks stay distinct.
    std::vector<float*> records;
    for (int i = 0; i < 200000; ++i) {
        float* record = static_cast<float*>(block_take_lasting(12, "", 4));
        ASSERT_NE(record, nullptr);
        record[0] = record[1] = record[2] = static_cast<float>(i);
        records.push_back(record);
    }
    for (int i = 0; i < 200000; ++i)
        ASSERT_EQ(records[i][0] + records[i][2], 2.0f * static_cast<float>(i));
}

TEST_F(MemoryTest, RoomOfARunThatIsNotUsedIsGivenBack) {
    memory_set_limit(100u << 20);
    char* before = static_cast<char*>(block_take_lasting(8, ""));
    LastingRun run = block_run_lasting(1000);
    EXPECT_EQ(run.next, reinterpret_cast<unsigned char*>(before + 8));
    EXPECT_GE(run.end - run.next, 1000);
    run.next += 40;  // two records of 20 bytes carved
    block_run_end(run, 40, 2);
    EXPECT_EQ(memory_in_use(), 14u + 40u + 2u * 6u);
    // The next record follows the carved ones.
    EXPECT_EQ(block_take_lasting(8, ""), before + 48);
}

TEST_F(MemoryTest, TraceShowsBlocksAboveTheThreshold) {
    size_with({"-Q", "0", "-m", "100"});
    void* block = block_take(10, "tag");
    block_give(block, 10, "tag");
    void* empty = block_take(0, "");
    block_give(empty, 0, "");
    std::string console = test_console();
    EXPECT_EQ(with_addresses_hidden(console),
              "Memory: taken [       10] used [        0] {ADDRESS} {tag}\n"
              "Memory: given [       10] used [        0] {ADDRESS} {tag}\n"
              "Memory: taken [        1] used [        0] {ADDRESS} {}\n"
              "Memory: given [        1] used [        0] {ADDRESS} {}\n");

    // Without -Q nothing is traced; with a threshold only larger blocks are.
    reset_all();
    size_with({"-Q", "100", "-m", "100"});
    block_give(block_take(100, ""), 100, "");
    EXPECT_EQ(test_console(), "");
    block_give(block_take(101, ""), 101, "");
    EXPECT_NE(test_console().find("taken [      101]"), std::string::npos);
}

TEST_F(MemoryTest, StreamBufferIsTakenOnceAndTraced) {
    size_with({"-Q", "0", "-m", "100"});
    file_buffer_take();
    file_buffer_take();
    EXPECT_EQ(memory_in_use(), 30726u);
    EXPECT_EQ(with_addresses_hidden(test_console()),
              "Memory: taken [    30720] used [        0] {ADDRESS} {File buffer 1}\n");
}

TEST_F(MemoryTest, NoRoomForTheStreamBufferIsFatal) {
    size_with({"-m", "10"});
    EXPECT_EQ(exit_code_of(file_buffer_take), 255);
    EXPECT_EQ(test_console(), "\n\nError: Not enough memory to allocate file buffer\n\n");
}

TEST_F(MemoryTest, ProbeTraceListsTheBlocksInnermostLast) {
    size_with({"-Q", "5000"});
    // Every block granted, from the largest down, each held while the
    // smaller ones are tried; then given back, the innermost first; then the
    // sum. Which sizes are granted depends on the machine.
    const std::string& console = test_console();
    ASSERT_TRUE(console.starts_with("Sizing memory\n")) << console;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> taken;
    std::vector<std::string> given;
    std::uint64_t total = 0;
    bool ended = false;
    std::size_t at = std::strlen("Sizing memory\n");
    while (at < console.size()) {
        const std::size_t end = console.find('\n', at);
        ASSERT_NE(end, std::string::npos) << console.substr(at);
        const std::string line = console.substr(at, end - at);
        at = end + 1;
        ASSERT_FALSE(ended) << "after the sum: " << line;
        unsigned long size = 0;
        char address[32] = {};
        if (std::sscanf(line.c_str(), "Memory: tryTA [%lu] {%31[^}]}", &size, address) == 2) {
            ASSERT_TRUE(given.empty()) << line;
            char expected[96];
            std::snprintf(expected, sizeof expected, "Memory: tryTA [%9lu] {%s}", size, address);
            EXPECT_EQ(line, expected);
            EXPECT_GE(std::strlen(address), 8u) << line;
            sizes.push_back(size);
            taken.push_back(address);
        } else if (std::sscanf(line.c_str(), "Memory: tryGI {%31[^}]}", address) == 1) {
            given.push_back(address);
        } else if (std::sscanf(line.c_str(), "Memory: size  [%lu]", &size) == 1) {
            total = size;
            ended = true;
        } else {
            FAIL() << "unexpected line: " << line;
        }
    }
    ASSERT_TRUE(ended) << console;
    ASSERT_FALSE(sizes.empty());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::uint64_t size = sizes[i];
        EXPECT_TRUE(size >= 2048 && (size & (size - 1)) == 0) << size;
        if (i > 0) {
            EXPECT_LT(size, sizes[i - 1]);
        }
        sum += size;
    }
    EXPECT_EQ(total, sum);
    EXPECT_EQ(std::vector<std::string>(given.rbegin(), given.rend()), taken);
    EXPECT_EQ(memory_limit(), total - 5120);
}

}  // namespace
}  // namespace vt
