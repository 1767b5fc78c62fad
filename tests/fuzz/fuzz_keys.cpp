// The terminal escape-sequence decoder and the PC keyboard buffer over
// arbitrary bytes: every decoded key is well formed and the buffer keeps
// its bounds.
#include <cstdlib>

#include "platform/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vt;
    KeyBuffer buffer;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t left = size - at;
        KeyDecoded key;
        // First as the bytes arrive (more may follow), then as the last ones.
        bool done = key_decode(data + at, left, false, key);
        if (!done) {
            if (left >= key_sequence_max) std::abort();
            key = KeyDecoded{};
            done = key_decode(data + at, left, true, key);
            if (!done) std::abort();
        }
        if (key.used == 0 || key.used > left || key.count > 2) std::abort();
        if (key.count == 2 && key.bytes[0] != 0) std::abort();
        at += key.used;
        if (key.count == 0) continue;
        if (key_buffer_full(buffer)) {
            if (key_buffer_put(buffer, key.bytes, key.count)) std::abort();
            // Take one whole key to make room.
            int first = key_buffer_take(buffer);
            if (first < 0) std::abort();
            if (first == 0 && buffer.in_key && key_buffer_take(buffer) < 0) std::abort();
        } else if (!key_buffer_put(buffer, key.bytes, key.count)) {
            std::abort();
        }
        if (buffer.length > sizeof buffer.bytes || buffer.keys > key_buffer_keys) std::abort();
    }
    while (!key_buffer_empty(buffer))
        if (key_buffer_take(buffer) < 0) std::abort();
    if (key_buffer_take(buffer) != -1 || buffer.keys != 0) std::abort();
    return 0;
}
