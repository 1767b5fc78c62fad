// The field reader: lines and binary fields in the selected byte order.
#include "model/fields.h"

#include <cstring>

#include "platform/file.h"

namespace vt {

namespace {

struct FieldState {
    std::int16_t byte_order = 1;
};

FieldState fields;

// The next byte, or 0 past the end of the file (file_eof tells which).
std::uint32_t next_byte(File* file) {
    int c = file_getc(file);
    return c < 0 ? 0u : static_cast<std::uint32_t>(c);
}

// Appends the bytes to the line, leaving out carriage returns. A file in
// text mode has none left in its buffer.
void append_without_returns(const File* file, std::string& line, const unsigned char* bytes,
                            std::size_t count) {
    const char* text = reinterpret_cast<const char*>(bytes);
    if (file->text || std::memchr(text, '\r', count) == nullptr) {
        line.append(text, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (text[i] != '\r') line.push_back(text[i]);
}

}  // namespace

void set_byte_order(std::int16_t flag) {
    fields.byte_order = flag;
}

std::int16_t byte_order() {
    return fields.byte_order;
}

void read_line(File* file, std::string& line) {
    line.clear();
    for (;;) {
        // Take what the buffer holds up to the line feed in one piece.
        const unsigned char* start = file->buffer + file->head;
        std::size_t ready = file->tail - file->head;
        const void* feed = ready > 0 ? std::memchr(start, '\n', ready) : nullptr;
        if (feed != nullptr) {
            std::size_t count = static_cast<const unsigned char*>(feed) - start;
            append_without_returns(file, line, start, count);
            file->head += count + 1;
            return;
        }
        append_without_returns(file, line, start, ready);
        file->head = file->tail;
        int c = file_getc(file);  // refills the buffer
        if (c < 0) return;
        if (c == '\n') return;
        if (c != '\r') line.push_back(static_cast<char>(c));
    }
}

char* take_line_in_place(File* file, std::size_t padding, std::size_t& length) {
    unsigned char* start = file->buffer + file->head;
    const std::size_t ready = file->tail - file->head;
    if (ready == 0) return nullptr;
    auto* feed = static_cast<unsigned char*>(std::memchr(start, '\n', ready));
    if (feed == nullptr ||
        file->capacity - static_cast<std::size_t>(feed - file->buffer) <= padding)
        return nullptr;
    const std::size_t count = static_cast<std::size_t>(feed - start);
    if (!file->text && std::memchr(start, '\r', count) != nullptr) return nullptr;
    *feed = '\0';
    file->head += count + 1;
    length = count;
    return reinterpret_cast<char*>(start);
}

void release_line_in_place(char* line, std::size_t length) {
    line[length] = '\n';
}

void read_u8(File* file, std::uint8_t& out) {
    out = static_cast<std::uint8_t>(next_byte(file));
}

void read_u16(File* file, std::uint16_t& out) {
    std::uint32_t b0 = next_byte(file);
    std::uint32_t b1 = next_byte(file);
    out = static_cast<std::uint16_t>(fields.byte_order ? b1 << 8 | b0 : b0 << 8 | b1);
}

void read_u32(File* file, std::uint32_t& out) {
    std::uint32_t b0 = next_byte(file);
    std::uint32_t b1 = next_byte(file);
    std::uint32_t b2 = next_byte(file);
    std::uint32_t b3 = next_byte(file);
    out =
        fields.byte_order ? b3 << 24 | b2 << 16 | b1 << 8 | b0 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

void read_f32(File* file, float& out) {
    std::uint32_t bits;
    read_u32(file, bits);
    std::memcpy(&out, &bits, sizeof out);
}

void fields_reset() {
    fields = FieldState{};
}

}  // namespace vt
