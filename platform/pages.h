// Large blocks of memory straight from the system, for the record arena.
//
// A block is mapped on its own, aligned to 2 MiB, and marked for huge pages
// where the system offers them, so that filling it costs a page fault per
// 2 MiB rather than per 4 KiB. Both backends share it. Also the hints a
// reader gives the system about the pages of a file it has mapped.
//
// Callers: shell/memory (the arena chunks); platform/file and model/pieces
// (file mappings).
#pragma once

#include <cstddef>

namespace vt {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// A block of size bytes (a multiple of huge_page_size), aligned to
// huge_page_size; null when the system refuses.
void* pages_take(std::size_t size);

// Gives back a block of pages_take with the size it was taken with.
void pages_give(void* block, std::size_t size);

// A hint that the pages of [block, block + size) will be read soon.
void pages_will_need(void* block, std::size_t size);

// A hint that [block, block + size) will be read once, from its start.
void pages_sequential(void* block, std::size_t size);

// Lets the system drop the whole pages within bytes [start, end) of a file
// mapping that begins at base: read again, they come back from the file.
void pages_let_go(const void* base, std::size_t start, std::size_t end);

}  // namespace vt
