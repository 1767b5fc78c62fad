// Large blocks of memory straight from the system, for the record arena.
//
// A block is mapped on its own, aligned to 2 MiB, and marked for huge pages
// where the system offers them, so that filling it costs a page fault per
// 2 MiB rather than per 4 KiB. Both backends share it.
//
// Callers: shell/memory (the arena chunks).
#pragma once

#include <cstddef>

namespace vt {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// A block of size bytes (a multiple of huge_page_size), aligned to
// huge_page_size; null when the system refuses.
void* pages_take(std::size_t size);

// Gives back a block of pages_take with the size it was taken with.
void pages_give(void* block, std::size_t size);

}  // namespace vt
