// The field reader: byte orders, lines, the end of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "load_fixture.h"
#include "model/fields.h"
#include "platform/file.h"

namespace vt {
namespace {

// Checks that numbers and text lines are read correctly from byte strings opened as memory files,
// and from one long file on disk. open_bytes keeps the opened File in file_, a single slot that
// the next call overwrites, so a test that opens several closes each before opening the next.
// TearDown closes whatever file_ still holds, which may be null, and then lets the base fixture
// finish.
class FieldsTest : public LoadTest {
protected:
    File* open_bytes(const std::string& bytes, bool text = false) {
        file_ = file_open_memory(bytes.data(), bytes.size(), text);
        return file_;
    }
    void TearDown() override {
        file_close(file_);
        LoadTest::TearDown();
    }
    File* file_ = nullptr;
};

TEST_F(FieldsTest, ByteOrders) {
    EXPECT_EQ(byte_order(), 1);  // the start value
    std::uint16_t u16 = 0;
    read_u16(open_bytes("\x01\x02"), u16);
    EXPECT_EQ(u16, 0x0201);
    file_close(file_);
    set_byte_order(0);
    read_u16(open_bytes("\x01\x02"), u16);
    EXPECT_EQ(u16, 0x0102);
    file_close(file_);

    std::uint32_t u32 = 0;
    read_u32(open_bytes("\x01\x02\x03\x04"), u32);
    EXPECT_EQ(u32, 0x01020304u);
    file_close(file_);
    set_byte_order(1);
    read_u32(open_bytes("\x01\x02\x03\x04"), u32);
    EXPECT_EQ(u32, 0x04030201u);
    file_close(file_);

    float value = 0;
    // The explicit length of 4 keeps the zero bytes; a bare literal would end at the first one and
    // give an empty string. Read low byte first, the bytes make 0x3F800000, which is 1.0f.
    read_f32(open_bytes(std::string("\x00\x00\x80\x3F", 4)), value);
    EXPECT_EQ(value, 1.0f);
    file_close(file_);
    set_byte_order(0);
    read_f32(open_bytes(std::string("\x3F\x80\x00\x00", 4)), value);
    EXPECT_EQ(value, 1.0f);
    // Taking the last byte does not set the end; the read_u8 below, which finds no byte, does.
    EXPECT_FALSE(file_eof(file_));
    std::uint8_t byte = 7;
    read_u8(file_, byte);
    EXPECT_TRUE(file_eof(file_));
}

TEST_F(FieldsTest, ValueAcrossTheEndIsReadWholeAndSetsTheEnd) {
    std::uint32_t u32 = 0;
    File* file = open_bytes("\x01\x02");
    read_u32(file, u32);
    EXPECT_TRUE(file_eof(file));
    EXPECT_EQ(u32, 0x0201u);  // the missing bytes count as 0
}

TEST_F(FieldsTest, Lines) {
    File* file = open_bytes(std::string("abc\r\n\nlast", 10));
    std::string line = "stale";
    read_line(file, line);
    EXPECT_EQ(line, "abc");
    read_line(file, line);
    EXPECT_EQ(line, "");
    EXPECT_FALSE(file_eof(file));
    // No feed ends this line, so reading it runs into the end and sets it.
    read_line(file, line);
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(file_eof(file));
    read_line(file, line);
    EXPECT_EQ(line, "");
}

TEST_F(FieldsTest, LongLinesAcrossBufferRefillsAreReadWhole) {
    // Longer than the shared 30720-byte buffer, with carriage returns in binary mode.
    std::string first(70000, 'x');
    // A single y among the x shows a piece put in the wrong place, which the length alone would
    // not.
    first[100] = 'y';
    std::string bytes = first + "\r\n" + std::string(300, 'z') + "\n";
    std::string path = write_file("long.txt", bytes);
    File* file = file_open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    file_buffer_attach(file);
    std::string line;
    read_line(file, line);
    EXPECT_EQ(line, first);
    read_line(file, line);
    EXPECT_EQ(line, std::string(300, 'z'));
    EXPECT_FALSE(file_eof(file));
    read_line(file, line);
    EXPECT_TRUE(file_eof(file));
    file_close(file);
}

TEST_F(FieldsTest, LinesInPlaceNeedTheirFeedAndRoomBehindIt) {
    // Binary mode: a carriage return leaves the line to read_line; the last
    // line has fewer than four bytes behind its feed.
    File* file = open_bytes("ab\r\ncd\nef\n");
    std::size_t length = 0;
    EXPECT_EQ(take_line_in_place(file, 4, length), nullptr);
    std::string line;
    read_line(file, line);
    EXPECT_EQ(line, "ab");
    // The line cd has three bytes behind its feed, enough for the two asked for. Its feed becomes
    // a zero byte while the line is lent out, and release_line_in_place puts it back.
    char* in_place = take_line_in_place(file, 2, length);
    ASSERT_NE(in_place, nullptr);
    EXPECT_EQ(std::string(in_place), "cd");
    EXPECT_EQ(length, 2u);
    release_line_in_place(in_place, length);
    EXPECT_EQ(std::string(in_place, 6), "cd\nef\n");
    EXPECT_EQ(take_line_in_place(file, 4, length), nullptr);
    read_line(file, line);
    EXPECT_EQ(line, "ef");
    EXPECT_FALSE(file_eof(file));
    EXPECT_EQ(take_line_in_place(file, 0, length), nullptr);  // nothing left
}

}  // namespace
}  // namespace vt
