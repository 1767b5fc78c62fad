// Large aligned blocks from the system, in huge pages where offered.
#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vt {

void* pages_take(std::size_t size) {
    // Mapped with room to spare, then cut to the aligned part.
    const std::size_t spare = size + huge_page_size;
    void* mapped = mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = aligned + size;
    if (start + spare > end) munmap(reinterpret_cast<void*>(end), start + spare - end);
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, size, MADV_HUGEPAGE);  // a hint; refused or not, the block serves
#endif
    return block;
}

void pages_give(void* block, std::size_t size) {
    if (block != nullptr) munmap(block, size);
}

void pages_will_need(void* block, std::size_t size) {
    madvise(block, size, MADV_WILLNEED);  // a hint; refused or not, the pages serve
}

void pages_sequential(void* block, std::size_t size) {
    madvise(block, size, MADV_SEQUENTIAL);
}

void pages_let_go(const void* base, std::size_t start, std::size_t end) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t first = (at + start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (at + end) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace vt
