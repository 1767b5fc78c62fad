// Files with DOS paths: name matching, text and binary reading, positions,
// writing and appending.
#include "platform/file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "support/process.h"

namespace vt {
namespace {

// Exercises File on real files in a temporary directory and on byte strings in memory: finding
// names written in DOS form, reading as text or binary, seeking, writing and removing. A typical
// reading test makes a file with known bytes, drains it through getc_all or read_all and compares
// the result with the expected string. The two helpers enter the reader differently, by single
// bytes or by blocks, and both start at the file's current position. dos turns slashes into
// backslashes, so that a path in the temporary directory can be asked for in DOS form.
std::string dos(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

// Everything file_getc delivers until the end.
std::string getc_all(File* file) {
    std::string out;
    // c is an int so that byte 255 stays apart from the negative value that marks the end.
    for (int c; (c = file_getc(file)) >= 0;)
        out += static_cast<char>(c);
    return out;
}

// Everything file_read delivers, in pieces of the given size.
std::string read_all(File* file, std::size_t piece) {
    std::string out;
    char chunk[64];
    for (;;) {
        // piece must not exceed the 64 bytes of chunk. A count below piece means the end, so a
        // length that is a multiple of piece takes one more call, which returns 0.
        std::size_t got = file_read(file, chunk, piece);
        out.append(chunk, got);
        if (got < piece) return out;
    }
}

class FileTest : public ::testing::Test {
protected:
    TempDir directory;
    std::string path(const std::string& name) const { return directory.at(name); }
    void make(const std::string& name, const std::string& bytes = "x") {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        write_whole_file(path(name), bytes);
    }
};

TEST_F(FileTest, ResolveMatchesComponentsWithoutRegardToCase) {
    make("Models/Car.RAW", "car");
    make("Models/Sub Dir/Deep.pol");
    // Three names that differ only in case, which needs a case-sensitive file system. Capitals
    // sort before small letters, so MESH.RAW comes first and is the answer to mesh.RAW, which
    // matches none of them exactly.
    make("twins/Mesh.raw", "upper");
    make("twins/mesh.raw", "lower");
    make("twins/MESH.RAW", "all upper");
    const std::string top = directory.path + "/";
    struct Case {
        std::string asked;
        std::string found;
    };
    const Case cases[] = {
        {"models\\car.raw", "Models/Car.RAW"},
        {"MODELS\\CAR.raw", "Models/Car.RAW"},
        {"models/car.raw", "Models/Car.RAW"},
        {"models\\sub dir\\deep.pol", "Models/Sub Dir/Deep.pol"},
        // An exact match wins; otherwise the first in sorted order.
        {"twins\\mesh.raw", "twins/mesh.raw"},
        {"twins\\Mesh.raw", "twins/Mesh.raw"},
        {"twins\\mesh.RAW", "twins/MESH.RAW"},
        // Components that match nothing are kept for a new file.
        {"models\\new.txt", "Models/new.txt"},
        {"new dir\\New.txt", "new dir/New.txt"},
        {"models\\", "Models/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_resolve(dos(top + c.asked).c_str()), top + c.found) << c.asked;
    }
}

TEST_F(FileTest, ResolveRelativeToTheCurrentDirectory) {
    make("Models/Car.RAW", "car");
    // The current directory belongs to the whole process, so the old one is kept here and put back
    // at the end of the test.
    std::string previous = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(directory.path.c_str()), 0);
    EXPECT_EQ(file_resolve("models\\car.raw"), "Models/Car.RAW");
    // Car.RAW lies in Models, not in the current directory, so the name matches nothing and comes
    // back as it was.
    EXPECT_EQ(file_resolve("car.raw"), "car.raw");
    File* file = file_open("models\\car.raw", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(getc_all(file), "car");
    file_close(file);
    ASSERT_EQ(chdir(previous.c_str()), 0);
}

TEST_F(FileTest, TextModeDropsCarriageReturnsAndStopsAtByte26) {
    // The literal is split after the 26 because a hex escape takes in all hex digits that follow,
    // and the first letters of "after" are such digits. Returns that do not stand next to a feed,
    // as before "three", are dropped too.
    const std::string bytes = std::string("one\r\ntwo\r\r\n\rthree\x1a") + "after\r\n";
    const std::string text = "one\ntwo\nthree";
    make("t.txt", bytes);
    for (const char* mode : {"r", "rt"}) {
        File* file = file_open(path("t.txt").c_str(), mode);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(getc_all(file), text) << mode;
        EXPECT_TRUE(file_eof(file));
        EXPECT_EQ(file_getc(file), -1);  // stays at the end
        file_close(file);
    }
    File* file = file_open(path("t.txt").c_str(), "rb");
    EXPECT_EQ(getc_all(file), bytes);
    file_close(file);
    // Back at the start, the text is read again up to the 26.
    file = file_open(path("t.txt").c_str(), "rt");
    EXPECT_EQ(getc_all(file), text);
    ASSERT_TRUE(file_seek(file, 0));
    EXPECT_EQ(getc_all(file), text);
    file_close(file);
}

TEST_F(FileTest, TextModeAcrossBufferRefills) {
    // Carriage returns at every place of small buffers, a buffer made only of
    // them, and the 26 at the start of a refill.
    std::string bytes;
    std::string text;
    for (int i = 0; i < 200; ++i) {
        // Line lengths run from 0 to 8, so returns and feeds fall at shifting places in the
        // buffer. The nine returns on each third line fill at least one whole buffer of 1, 2 or 3
        // bytes; the reader must then refill again instead of taking the empty result for the end.
        std::string line = std::string(static_cast<std::size_t>(i % 9), 'a' + i % 26);
        bytes += line + (i % 3 == 0 ? "\r\r\r\r\r\r\r\r\r\n" : "\r\n");
        text += line + "\n";
    }
    for (std::size_t size : {1, 2, 3, 7, 4096}) {
        // cut puts returns before the 26. With 3 * size of them, at least two refills in a row
        // hold nothing but returns, wherever the run begins.
        for (std::size_t cut : {std::size_t{0}, size, 3 * size}) {
            std::string with_end = bytes + std::string(cut, '\r') + "\x1a" + "junk";
            make("t.txt", with_end);
            unsigned char buffer[4096];
            for (int way = 0; way < 3; ++way) {
                File* file = file_open(path("t.txt").c_str(), "rt");
                ASSERT_NE(file, nullptr);
                file_set_buffer(file, buffer, size);
                std::string got = way == 0 ? getc_all(file) : read_all(file, way == 1 ? 5 : 64);
                EXPECT_EQ(got, text) << "buffer " << size << " cut " << cut << " way " << way;
                EXPECT_TRUE(file_eof(file));
                file_close(file);
            }
        }
    }
}

TEST_F(FileTest, TextModeMatchesByteByByteFilteringOnRandomBytes) {
    // Runs of returns, lone returns, returns at buffer edges and a 26 anywhere.
    std::mt19937 random(26);
    const char alphabet[] = {'a', 'b', '\r', '\r', '\n', '\x1a'};
    unsigned char buffer[64];
    for (int round = 0; round < 300; ++round) {
        std::string bytes(random() % 200, 'x');
        // Even rounds draw from the first five entries and so hold no 26; odd rounds draw from all
        // six. The return stands twice in the alphabet to make runs of it frequent.
        for (char& c : bytes)
            c = alphabet[random() % (round % 2 == 0 ? 5 : 6)];
        // The expected text comes from the plain rule applied byte by byte, without buffers: stop
        // at the first 26, drop returns.
        std::string expected;
        for (char c : bytes) {
            if (c == '\x1a') break;
            if (c != '\r') expected += c;
        }
        make("r.txt", bytes);
        File* file = file_open(path("r.txt").c_str(), "rt");
        ASSERT_NE(file, nullptr);
        // The size runs from 1 to 64; adding 1 avoids 0, with which the buffer would not be used
        // at all.
        file_set_buffer(file, buffer, 1 + random() % sizeof buffer);
        EXPECT_EQ(getc_all(file), expected) << "round " << round;
        file_close(file);
        File* memory = file_open_memory(bytes.data(), bytes.size(), true);
        EXPECT_EQ(getc_all(memory), expected) << "round " << round;
        file_close(memory);
    }
}

TEST_F(FileTest, BinaryModeIsByteForByte) {
    std::string bytes;
    // The 768 bytes hold each value three times, among them 13 and 26, which text mode treats
    // specially, and 255, which must not be taken for the end.
    for (int i = 0; i < 3 * 256; ++i)
        bytes += static_cast<char>(i % 256);
    make("b.bin", bytes);
    unsigned char buffer[5];
    File* file = file_open(path("b.bin").c_str(), "rb");
    // A full piece of 7 bytes does not fit in the buffer of 5, so file_read has to join bytes from
    // more than one fill.
    file_set_buffer(file, buffer, sizeof buffer);
    EXPECT_EQ(read_all(file, 7), bytes);
    file_close(file);
    file = file_open(path("b.bin").c_str(), "rb");
    EXPECT_EQ(getc_all(file), bytes);
    file_close(file);
}

TEST_F(FileTest, PositionsSizeAndSeeking) {
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i);
    make("b.bin", bytes);
    for (std::size_t size : {8, 4096}) {
        unsigned char buffer[4096];
        File* file = file_open(path("b.bin").c_str(), "rb");
        file_set_buffer(file, buffer, size);
        EXPECT_EQ(file_tell(file), 0);
        char piece[10];
        EXPECT_EQ(file_read(file, piece, 10), 10u);
        EXPECT_EQ(file_tell(file), 10);
        // Within the current buffer, before it, beyond it.
        for (std::int64_t offset : {5, 9, 0, 60, 99, 3}) {
            ASSERT_TRUE(file_seek(file, offset)) << offset;
            EXPECT_EQ(file_tell(file), offset);
            EXPECT_EQ(file_getc(file), offset) << "buffer " << size;
            EXPECT_EQ(file_tell(file), offset + 1);
        }
        // The end: nothing more to read; a seek clears the end again.
        ASSERT_TRUE(file_seek(file, 100));
        // Offset 100 equals the size and is still a valid place to seek to, with nothing behind
        // it; 101 is refused below.
        EXPECT_EQ(file_getc(file), -1);
        EXPECT_TRUE(file_eof(file));
        ASSERT_TRUE(file_seek(file, 42));
        EXPECT_FALSE(file_eof(file));
        EXPECT_EQ(file_getc(file), 42);
        EXPECT_FALSE(file_seek(file, 101));
        EXPECT_FALSE(file_seek(file, -1));
        EXPECT_EQ(file_getc(file), 43);  // a refused seek leaves the position
        // The size leaves the position at the start.
        EXPECT_EQ(file_size(file), 100);
        EXPECT_EQ(file_tell(file), 0);
        EXPECT_EQ(file_getc(file), 0);
        file_close(file);
    }
}

TEST_F(FileTest, MemoryFilesReadLikeFiles) {
    // Nine bytes; the literal is split because e and f would be read as part of the hex escape. In
    // text mode five remain: the return, the 26 and the ef behind it do not count.
    const std::string bytes =
        "ab\r\ncd\x1a"
        "ef";
    File* text = file_open_memory(bytes.data(), bytes.size(), true);
    EXPECT_EQ(file_tell(text), 0);
    EXPECT_EQ(file_getc(text), 'a');
    EXPECT_EQ(file_tell(text), 1);
    EXPECT_EQ(getc_all(text), "b\ncd");
    EXPECT_TRUE(file_eof(text));
    EXPECT_EQ(file_size(text), 5);  // the bytes a reader can see
    EXPECT_EQ(file_tell(text), 0);
    EXPECT_EQ(read_all(text, 3), "ab\ncd");
    file_close(text);

    File* binary = file_open_memory(bytes.data(), bytes.size(), false);
    EXPECT_EQ(file_size(binary), static_cast<std::int64_t>(bytes.size()));
    // Index 6 is the 26, an ordinary byte in binary mode. The size is 9, so the seek to 10 below
    // is refused.
    ASSERT_TRUE(file_seek(binary, 6));
    EXPECT_EQ(file_getc(binary), 26);
    EXPECT_EQ(file_tell(binary), 7);
    EXPECT_FALSE(file_seek(binary, 10));
    file_close(binary);
}

TEST_F(FileTest, MemoryFileSeekClearsTheEnd) {
    for (bool text : {false, true}) {
        File* file = file_open_memory("abc", 3, text);
        EXPECT_EQ(getc_all(file), "abc");
        EXPECT_TRUE(file_eof(file));
        ASSERT_TRUE(file_seek(file, 1));
        EXPECT_FALSE(file_eof(file)) << text;
        EXPECT_EQ(getc_all(file), "bc") << text;
        file_close(file);
    }
}

TEST_F(FileTest, CallersBufferIsUsedOnlyForAFileOnDiskBeforeItsFirstRead) {
    std::string bytes;
    for (int i = 0; i < 40; ++i)
        bytes += static_cast<char>('a' + i % 26);
    make("b.bin", bytes);
    struct Case {
        const char* name;
        bool memory;            // a file in memory
        bool read_first;        // one byte read before the buffer is offered
        std::size_t size;       // the buffer offered
        std::string in_buffer;  // what the caller's buffer holds after the first read
    };
    const std::string untouched(8, '\0');
    const Case cases[] = {
        {"before the first read", false, false, 8, bytes.substr(0, 8)},
        {"after a read", false, true, 8, untouched},
        {"of no size", false, false, 0, untouched},
        {"in memory", true, false, 8, untouched},
    };
    for (const Case& c : cases) {
        File* file = c.memory ? file_open_memory(bytes.data(), bytes.size(), false)
                              : file_open(path("b.bin").c_str(), "rb");
        ASSERT_NE(file, nullptr) << c.name;
        std::string got;
        // The byte read early goes into got as well, so that got must equal the whole of bytes in
        // each case.
        if (c.read_first) got += static_cast<char>(file_getc(file));
        char buffer[8] = {};
        file_set_buffer(file, reinterpret_cast<unsigned char*>(buffer), c.size);
        // This read is the one that fills the caller's buffer if it is in use: it then holds
        // abcdefgh, the first 8 bytes, though a single one was asked for.
        got += static_cast<char>(file_getc(file));
        EXPECT_EQ(std::string(buffer, 8), c.in_buffer) << c.name;
        got += getc_all(file);
        EXPECT_EQ(got, bytes) << c.name;
        // buffer ends with this turn of the loop, so the file that may be using it is closed
        // first.
        file_close(file);
    }
    // A file being written keeps its own buffer.
    char buffer[8] = {};
    File* out = file_open(path("w.bin").c_str(), "wb");
    file_set_buffer(out, reinterpret_cast<unsigned char*>(buffer), sizeof buffer);
    file_write(out, "written", 7);
    EXPECT_EQ(std::string(buffer, 8), untouched);
    file_close(out);
    EXPECT_EQ(read_whole_file(path("w.bin")), "written");
}

TEST_F(FileTest, WritingReplacesAndAppendingAdds) {
    std::string large(10000, 'z');
    File* file = file_open(path("w.txt").c_str(), "wt");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file_write(file, "line\n", 5));
    errno = EINTR;  // left by some earlier call: a write that succeeds does not look at it
    EXPECT_TRUE(file_write(file, large.data(), large.size()));
    EXPECT_TRUE(file_write(file, "\r\n", 2));
    file_close(file);
    // Text mode changes nothing on writing: the bare feed stays bare and the return is kept.
    EXPECT_EQ(read_whole_file(path("w.txt")), "line\n" + large + "\r\n");

    file = file_open(path("w.txt").c_str(), "w");
    file_write(file, "new", 3);
    file_close(file);
    EXPECT_EQ(read_whole_file(path("w.txt")), "new");

    for (const char* mode : {"a", "at", "ab"}) {
        file = file_open(path("w.txt").c_str(), mode);
        ASSERT_NE(file, nullptr) << mode;
        file_write(file, "+", 1);
        // The flush makes the byte visible on disk while the file is still open; the read below
        // depends on it.
        file_flush(file);
        EXPECT_EQ(read_whole_file(path("w.txt")).back(), '+') << mode;
        file_write(file, mode, 1);
        file_close(file);
    }
    EXPECT_EQ(read_whole_file(path("w.txt")), "new+a+a+a");

    // Appending creates a file that is not there; the DOS name finds the file.
    make("Logs/Old.TXT", "old ");
    file = file_open(dos(path("logs/old.txt")).c_str(), "a");
    file_write(file, "more", 4);
    file_close(file);
    EXPECT_EQ(read_whole_file(path("Logs/Old.TXT")), "old more");
    file = file_open(path("fresh.txt").c_str(), "a");
    file_write(file, "x", 1);
    file_close(file);
    EXPECT_EQ(read_whole_file(path("fresh.txt")), "x");
}

// The descriptors the process holds open.
std::size_t open_descriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor of its own while it lists the directory. It is counted in
    // each call alike, so two counts can still be compared.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_F(FileTest, WritingToAFullDeviceFails) {
    File* file = file_open("/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    const std::string large(10000, 'z');
    // /dev/full can be opened for writing, but writes to it fail as on a full disk. A short write
    // might stay in the buffer and succeed; this one is meant to reach the device.
    EXPECT_FALSE(file_write(file, large.data(), large.size()));
    file_close(file);
}

TEST_F(FileTest, FilesThatDoNotOpenAndRemoval) {
    make("dir/inside.txt");
    // A directory refused for reading leaves no descriptor behind.
    const std::size_t before = open_descriptors();
    // Linux lets a directory be opened for reading, so a descriptor may exist before the refusal.
    // Ten tries would raise the count by ten if each left one open.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(file_open(path("dir").c_str(), "rb"), nullptr);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(file_open(path("missing.txt").c_str(), "r"), nullptr);
    EXPECT_EQ(file_open(path("dir").c_str(), "r"), nullptr);
    EXPECT_EQ(file_open(path("dir").c_str(), "w"), nullptr);
    EXPECT_EQ(file_open(path("no-such-dir/x.txt").c_str(), "w"), nullptr);
    EXPECT_EQ(file_open(path("dir/inside.txt").c_str(), "x"), nullptr);

    make("Gone.TXT");
    file_remove(dos(path("gone.txt")).c_str());
    EXPECT_FALSE(file_exists(path("Gone.TXT")));
    file_remove(path("gone.txt").c_str());  // not there: no error
    // A null file is accepted, so the result of a failed open may be closed without a check.
    file_close(nullptr);
}

}  // namespace
}  // namespace vt
