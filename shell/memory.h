// Tagged memory blocks counted against a limit, the shared stream buffer and
// the file length.
//
// Every data block of the program's own is taken with block_take and given
// back with block_give and the same size. Each block counts as its size plus
// 6 bytes against a limit fixed once by memory_sizing (the -m option, or a
// probe of the allocator). A request over the limit is refused with null and
// no message, so that the caller reports it in its own words; a refusal by
// the system allocator itself is fatal. Under -Q blocks above a threshold are
// traced to the debug output.
//
// block_take_lasting serves the many small records that live as long as the
// model (vertices, polygons) from an arena: counted and traced exactly like
// block_take, never given back one by one. block_lasting_detach sets the
// records taken so far apart (a new set begins), and block_lasting_give gives
// a whole set back at once, so a model can be replaced by another. block_count_lasting counts a
// record that reuses the storage of an earlier one (identical vertices) as if it were new. A run of
// arena room lets a caller carve many records without a call each, when block_fits_quietly says
// that taking them one by one would grant them all and trace none; block_run_end then counts them.
//
// Callers: the entry point (sizing, stream buffer), the model store, the
// loader and readers, the polygon ordering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

struct File;

// Reads -Q and -m and sets the limit (the size less 5120 bytes, never below 0).
void memory_sizing();

// The bytes the system allocator can give at once, held in power-of-two
// blocks, as far as the machine has room for them (available memory and free
// swap, within the process's and its control group's limits).
std::uint64_t memory_probe();

// A block of size bytes (0 is taken as 1), or null when over the limit.
void* block_take(std::uint32_t size, const char* tag);

// Gives a block back; size must be the size it was taken with.
void block_give(void* address, std::uint32_t size, const char* tag);

// The fatal end of a request of size bytes that the system itself refuses
// (not the limit), for memory a module holds outside the blocks.
[[noreturn]] void memory_refused(std::uint32_t size, const char* tag);

// A block that is never given back, carved from an arena at the given
// alignment (a power of two up to 8); null when over the limit.
void* block_take_lasting(std::uint32_t size, const char* tag, std::size_t alignment = 8);

// Counts and traces a lasting record that shares the storage of an earlier
// one, exactly as block_take_lasting counts a new record of that size; false,
// with nothing counted, when over the limit.
bool block_count_lasting(const void* record, std::uint32_t size, const char* tag);

// Whether records of bytes bytes in all, count of them and none larger than
// largest, would all be granted by block_take_lasting now and none traced.
bool block_fits_quietly(std::uint64_t bytes, std::uint32_t count, std::uint32_t largest);

// Arena room for records carved one after another: next moves on as they
// are carved, and never past end.
struct LastingRun {
    unsigned char* next = nullptr;
    unsigned char* end = nullptr;
};

// Largest room a run may ask for.
constexpr std::uint32_t lasting_run_most = 1u << 16;

// Room of at least bytes bytes (at most lasting_run_most), aligned to 8.
LastingRun block_run_lasting(std::uint32_t bytes);

// Gives back the room the run did not use, and counts count records of bytes
// bytes in all as taken, as block_take_lasting would have counted them.
void block_run_end(const LastingRun& run, std::uint64_t bytes, std::uint32_t count);

// Arena chunks for records carved on other threads: a chunk of fresh pages
// any thread may take (null when the system refuses), whose records begin
// memory_chunk_head bytes in; the loading thread adopts it into the current
// set, to be given back with it, and counts its records with
// block_count_carved as block_take_lasting would have counted them.
constexpr std::size_t memory_chunk_head = sizeof(std::max_align_t);
std::size_t memory_chunk_bytes();
void* memory_chunk_take();
void memory_chunk_adopt(void* chunk);
void block_count_carved(std::uint64_t bytes, std::uint32_t count);

// The lasting records taken since the last detach: their chunks, large
// records, bytes and count as the account counts them.
struct LastingSet {
    void* chunks = nullptr;
    void* large = nullptr;
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    std::uintptr_t first = 0;  // the address of its first record
};

// The current set, taken out; lasting records taken from now on form a new one.
LastingSet block_lasting_detach();

// Gives every record of the set back and takes it out of the account; under
// -Q one trace line of its bytes, as for one block. The set is empty after.
void block_lasting_give(LastingSet& set, const char* tag);

// Gives back the current set and makes the given one current again.
void block_lasting_attach(LastingSet& set);

// Records of the current set.
std::uint32_t block_lasting_count();

// Makes arena room ready ahead of need, from any thread: chunks with their
// pages touched, until the stock holds at least bytes bytes. The account is
// not touched; records carved from the room later count as ever.
void memory_stock_arena(std::size_t bytes);

// Gives back the stocked room no record took (the loader, at the end of a load).
void memory_stock_give();

// The account, in 64 bits: a model may take more than 4 GiB.
std::uint64_t memory_in_use();
std::uint64_t memory_limit();
std::uint64_t memory_left();

// Sets the limit directly (for tests and tools that skip memory_sizing).
void memory_set_limit(std::uint64_t limit);

// Where the probe reads the control group (for tests): the list of the
// process's groups, "/proc/self/cgroup", and the folder the group's path is
// under, "/sys/fs/cgroup". memory_reset puts both back.
void memory_set_group_files(const char* list, const char* root);

// Takes the 30720-byte shared stream buffer "File buffer 1" once.
void file_buffer_take();

// Makes the stream read through the shared buffer.
void file_buffer_attach(File* stream);

// The stream's length in bytes, of any size; the stream is left at its start.
std::int64_t file_length(File* stream);

// Back to the state at program start (for tests). Frees the arena.
void memory_reset();

}  // namespace vt
