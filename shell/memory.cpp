// Tagged memory blocks, the memory limit, the stream buffer.
#include "shell/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/file.h"
#include "platform/pages.h"
#include "shell/debug.h"
#include "shell/messages.h"
#include "shell/options.h"

namespace vt {

namespace {

constexpr std::uint32_t block_overhead = 6;
constexpr std::uint32_t reserve = 5120;
constexpr std::uint32_t stream_buffer_size = 30720;
constexpr std::size_t arena_chunk = huge_page_size;
static_assert(lasting_run_most + sizeof(std::max_align_t) <= arena_chunk, "a run fits in a chunk");
static_assert(memory_chunk_head == sizeof(std::max_align_t), "records begin behind the header");

struct ArenaChunk {
    ArenaChunk* previous;
};

// A lasting record too large for the arena: a block of its own, linked in
// front of the record so that the whole set can be given back.
struct LargeRecord {
    LargeRecord* previous;
    std::uint32_t size;
};
constexpr std::size_t large_header = sizeof(std::max_align_t);
static_assert(sizeof(LargeRecord) <= large_header);

struct MemoryState {
    std::uint64_t limit = 0;
    std::uint64_t in_use = 0;
    std::int16_t trace_on = 0;
    std::uint64_t trace_threshold = 1024;
    std::uint64_t probe_size = 0;
    std::uint64_t probe_total = 0;
    std::uint64_t probe_room = 0;  // what the probe may still be granted
    unsigned char* stream_buffer = nullptr;
    // The arena of lasting records: the newest chunk and what is left of it,
    // the large records, and what the records count in the account.
    ArenaChunk* chunks = nullptr;
    unsigned char* arena_next = nullptr;
    std::size_t arena_left = 0;
    LargeRecord* large = nullptr;
    std::uint64_t lasting_bytes = 0;
    std::uint32_t lasting_count = 0;
    std::uintptr_t lasting_first = 0;  // the set's first record, named in its trace line
    // Where the process's control group is named and where its files are.
    std::string group_list = "/proc/self/cgroup";
    std::string group_root = "/sys/fs/cgroup";
};

MemoryState memory;

// Arena chunks made ready ahead of need, their pages touched, by threads that
// have time while the loading thread builds; new_arena_chunk takes these first.
struct ArenaStock {
    std::mutex filling;  // held by the thread that fills the stock
    std::mutex mutex;
    ArenaChunk* chunks = nullptr;  // guarded by the mutex, as is count
    std::size_t count = 0;
};

ArenaStock stock;

// A stocked chunk, or null when the stock is empty.
void* stock_take() {
    std::lock_guard lock(stock.mutex);
    ArenaChunk* chunk = stock.chunks;
    if (chunk != nullptr) {
        stock.chunks = chunk->previous;
        --stock.count;
    }
    return chunk;
}

unsigned long address_of(const void* address) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address));
}

// "%lu" semantics: leading blanks, an optional sign, decimal digits; anything
// else gives no number and leaves the value as it was. Saturates and wraps
// like strtoul.
void read_unsigned(const std::string& text, std::uint64_t& value) {
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return;
    constexpr std::uint64_t most = ~std::uint64_t{0};
    std::uint64_t number = 0;
    while (*p >= '0' && *p <= '9') {
        const unsigned digit = static_cast<unsigned>(*p++ - '0');
        number = number > (most - digit) / 10 ? most : number * 10 + digit;
    }
    value = negative && number != most ? 0 - number : number;
}

// A number of kilobytes from a line of /proc/meminfo such as "MemAvailable:
// 123 kB"; false when the field is not there.
bool meminfo_field(const char* field, std::uint64_t& bytes) {
    std::FILE* info = std::fopen("/proc/meminfo", "r");
    if (info == nullptr) return false;
    char line[256];
    bool found = false;
    const std::size_t length = std::strlen(field);
    while (!found && std::fgets(line, sizeof line, info) != nullptr) {
        if (std::strncmp(line, field, length) != 0 || line[length] != ':') continue;
        std::uint64_t kilobytes = 0;
        read_unsigned(line + length + 1, kilobytes);
        bytes = kilobytes * 1024;
        found = true;
    }
    std::fclose(info);
    return found;
}

// The limit of the process's control group less what the group uses; the
// largest number when there is none.
std::uint64_t group_room() {
    constexpr std::uint64_t unlimited = ~std::uint64_t{0};
    std::FILE* groups = std::fopen(memory.group_list.c_str(), "r");
    if (groups == nullptr) return unlimited;
    char line[4096];
    std::string path;
    while (std::fgets(line, sizeof line, groups) != nullptr) {
        if (std::strncmp(line, "0::", 3) != 0) continue;
        path = line + 3;
        while (!path.empty() && path.back() == '\n')
            path.pop_back();
    }
    std::fclose(groups);
    if (path.empty()) return unlimited;
    const auto read_number = [&](const char* name, std::uint64_t& number) {
        std::FILE* file = std::fopen((memory.group_root + path + "/" + name).c_str(), "r");
        if (file == nullptr) return false;
        const bool read =
            std::fgets(line, sizeof line, file) != nullptr && line[0] >= '0' && line[0] <= '9';
        std::fclose(file);
        if (read) read_unsigned(line, number);
        return read;
    };
    std::uint64_t most = 0;
    std::uint64_t used = 0;
    if (!read_number("memory.max", most)) return unlimited;
    read_number("memory.current", used);
    return most > used ? most - used : 0;
}

// What the machine can give this process now: the memory the system calls
// available and the free swap, within the process's limits of address space
// and data and its control group's limit. 2 GiB when the system does not say.
std::uint64_t machine_room() {
    std::uint64_t available = 0;
    if (!meminfo_field("MemAvailable", available)) return std::uint64_t{1} << 31;
    std::uint64_t swap = 0;
    meminfo_field("SwapFree", swap);
    std::uint64_t room = available + swap;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            room = std::min<std::uint64_t>(room, limit.rlim_cur);
    }
    return std::min(room, group_room());
}

// One probe step: holds a block of the largest size that is granted, then
// goes on nested with the smaller sizes while it is held.
void probe_step() {
    void* block = nullptr;
    for (;;) {
        // The system allocator grants far more than it can fill; the probe
        // asks it only for what the machine has room for.
        block = memory.probe_size <= memory.probe_room ? std::malloc(memory.probe_size) : nullptr;
        if (block != nullptr) memory.probe_room -= memory.probe_size;
        if (block != nullptr && memory.trace_on) {
            dbg_print("Memory: tryTA [%9lu] {%08lX}\n",
                      static_cast<unsigned long>(memory.probe_size), address_of(block));
        }
        memory.probe_size /= 2;
        if (block != nullptr) break;
        if (memory.probe_size <= 1024) return;
    }
    memory.probe_total += memory.probe_size * 2;
    if (memory.probe_size > 1024) probe_step();
    unsigned long address = address_of(block);
    std::free(block);
    if (memory.trace_on) dbg_print("Memory: tryGI {%08lX}\n", address);
}

}  // namespace

[[noreturn]] void memory_refused(std::uint32_t size, const char* tag) {
    const char* const format = "Unexpected EOM need(%lu) free(%lu) used(%lu) in (%s)";
    unsigned long need = size;
    unsigned long left = memory_left();
    unsigned long used = memory.in_use;
    if (memory.trace_on) dbg_print(format, need, left, used, tag);
    msg_fatal(format, need, left, used, tag);
}

namespace {

[[noreturn]] void out_of_memory(std::uint32_t size, const char* tag) {
    memory_refused(size, tag);
}

// Counts a granted block and traces it. The block is named by its address
// alone: its bytes are not read (and may not be written yet).
void count_taken(std::uintptr_t block, std::uint32_t size, const char* tag) {
    if (memory.trace_on && size > memory.trace_threshold) {
        dbg_print("Memory: taken [%9lu] used [%9lu] {%08lX} {%s}\n",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(memory.in_use),
                  static_cast<unsigned long>(block), tag);
    }
    memory.in_use += size + block_overhead;
}

// Counts a lasting record of the current set.
void count_lasting(std::uintptr_t block, std::uint32_t size, const char* tag) {
    count_taken(block, size, tag);
    if (memory.lasting_count == 0) memory.lasting_first = block;
    memory.lasting_bytes += size;
    ++memory.lasting_count;
}

// A fresh arena chunk becomes the newest; the room left in the one before is
// not used again. A chunk the system refuses is fatal, reported for the
// record of the given size and tag.
void new_arena_chunk(std::size_t size, const char* tag = "") {
    void* raw = stock_take();
    if (raw == nullptr) raw = pages_take(arena_chunk);
    if (raw == nullptr) out_of_memory(static_cast<std::uint32_t>(size), tag);
    ArenaChunk* chunk = static_cast<ArenaChunk*>(raw);
    chunk->previous = memory.chunks;
    memory.chunks = chunk;
    memory.arena_next = static_cast<unsigned char*>(raw) + sizeof(std::max_align_t);
    memory.arena_left = arena_chunk - sizeof(std::max_align_t);
}

bool over_limit(std::uint32_t size) {
    return static_cast<std::uint64_t>(size) + block_overhead > memory_left();
}

}  // namespace

void memory_sizing() {
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("Q", present, argument);
    memory.trace_on = present;
    if (present) read_unsigned(argument, memory.trace_threshold);

    std::uint64_t size = 0;
    opt_lookup("m", present, argument);
    if (present) {
        std::uint64_t kilobytes = 0;
        read_unsigned(argument, kilobytes);
        constexpr std::uint64_t most = ~std::uint64_t{0};
        size = kilobytes > most / 1024 ? most : kilobytes * 1024;
    } else {
        msg_status("Sizing memory");
        size = memory_probe();
    }
    // Nothing is left after the reserve: the limit is 0, not a wrapped number.
    memory.limit = size > reserve ? size - reserve : 0;
}

std::uint64_t memory_probe() {
    memory.probe_room = machine_room();
    // The largest power of two the room holds, from 2048 bytes on.
    memory.probe_size = 2048;
    while (memory.probe_size <= memory.probe_room / 2 &&
           memory.probe_size < (std::uint64_t{1} << 62))
        memory.probe_size *= 2;
    memory.probe_total = 0;
    probe_step();
    if (memory.trace_on) {
        dbg_print("Memory: size  [%9lu]\n", static_cast<unsigned long>(memory.probe_total));
    }
    return memory.probe_total;
}

void* block_take(std::uint32_t size, const char* tag) {
    if (size == 0) size = 1;
    if (over_limit(size)) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) out_of_memory(size, tag);
    count_taken(reinterpret_cast<std::uintptr_t>(block), size, tag);
    return block;
}

void block_give(void* block, std::uint32_t size, const char* tag) {
    if (size == 0) size = 1;  // as block_take counted it
    memory.in_use -= size + block_overhead;
    if (memory.trace_on && size > memory.trace_threshold) {
        dbg_print("Memory: given [%9lu] used [%9lu] {%08lX} {%s}\n",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(memory.in_use),
                  address_of(block), tag);
    }
    std::free(block);
}

void* block_take_lasting(std::uint32_t size, const char* tag, std::size_t alignment) {
    if (size == 0) size = 1;
    if (over_limit(size)) return nullptr;
    const std::size_t mask = alignment - 1;
    const std::size_t rounded = (static_cast<std::size_t>(size) + mask) & ~mask;
    if (rounded > arena_chunk / 4) {
        // Large records get a block of their own, given back with the set.
        unsigned char* raw = static_cast<unsigned char*>(std::malloc(large_header + size));
        if (raw == nullptr) out_of_memory(size, tag);
        LargeRecord* record = reinterpret_cast<LargeRecord*>(raw);
        record->previous = memory.large;
        record->size = size;
        memory.large = record;
        count_lasting(reinterpret_cast<std::uintptr_t>(raw + large_header), size, tag);
        return raw + large_header;
    }
    std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(memory.arena_next)) & mask;
    if (pad + rounded > memory.arena_left) {
        new_arena_chunk(size, tag);
        pad = 0;
    }
    void* block = memory.arena_next + pad;
    memory.arena_next += pad + rounded;
    memory.arena_left -= pad + rounded;
    count_lasting(reinterpret_cast<std::uintptr_t>(block), size, tag);
    return block;
}

bool block_fits_quietly(std::uint64_t bytes, std::uint32_t count, std::uint32_t largest) {
    if (memory.trace_on && largest > memory.trace_threshold) return false;
    return bytes + std::uint64_t{count} * block_overhead <= memory_left();
}

LastingRun block_run_lasting(std::uint32_t bytes) {
    const std::size_t rounded = (static_cast<std::size_t>(bytes) + 7) & ~std::size_t{7};
    std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(memory.arena_next)) & 7;
    if (pad + rounded > memory.arena_left) {
        new_arena_chunk(rounded);
        pad = 0;
    }
    unsigned char* start = memory.arena_next + pad;
    memory.arena_next = start + rounded;
    memory.arena_left -= pad + rounded;
    return LastingRun{start, start + rounded};
}

void block_run_end(const LastingRun& run, std::uint64_t bytes, std::uint32_t count) {
    // The run was the newest room carved: what it left goes back.
    if (run.end == memory.arena_next) {
        memory.arena_left += static_cast<std::size_t>(run.end - run.next);
        memory.arena_next = run.next;
    }
    block_count_carved(bytes, count);
}

std::size_t memory_chunk_bytes() {
    return arena_chunk;
}

void* memory_chunk_take() {
    return pages_take(arena_chunk);
}

void memory_chunk_adopt(void* chunk) {
    ArenaChunk* adopted = static_cast<ArenaChunk*>(chunk);
    adopted->previous = memory.chunks;
    memory.chunks = adopted;
}

void block_count_carved(std::uint64_t bytes, std::uint32_t count) {
    memory.in_use += bytes + std::uint64_t{count} * block_overhead;
    memory.lasting_bytes += bytes;
    memory.lasting_count += count;
}

bool block_count_lasting(const void* record, std::uint32_t size, const char* tag) {
    if (size == 0) size = 1;
    if (over_limit(size)) return false;
    count_lasting(reinterpret_cast<std::uintptr_t>(record), size, tag);
    return true;
}

std::uint64_t memory_in_use() {
    return memory.in_use;
}

std::uint64_t memory_limit() {
    return memory.limit;
}

std::uint64_t memory_left() {
    return memory.limit - memory.in_use;
}

void memory_set_limit(std::uint64_t limit) {
    memory.limit = limit;
}

void memory_set_group_files(const char* list, const char* root) {
    memory.group_list = list;
    memory.group_root = root;
}

void file_buffer_take() {
    if (memory.stream_buffer != nullptr) return;
    memory.stream_buffer =
        static_cast<unsigned char*>(block_take(stream_buffer_size, "File buffer 1"));
    if (memory.stream_buffer == nullptr) msg_fatal("Not enough memory to allocate file buffer");
}

void file_buffer_attach(File* stream) {
    if (memory.stream_buffer != nullptr)
        file_set_buffer(stream, memory.stream_buffer, stream_buffer_size);
}

std::int64_t file_length(File* stream) {
    return file_size(stream);
}

LastingSet block_lasting_detach() {
    LastingSet set{memory.chunks, memory.large, memory.lasting_bytes, memory.lasting_count,
                   memory.lasting_first};
    memory.chunks = nullptr;
    memory.large = nullptr;
    memory.arena_next = nullptr;
    memory.arena_left = 0;
    memory.lasting_bytes = 0;
    memory.lasting_count = 0;
    memory.lasting_first = 0;
    return set;
}

void block_lasting_give(LastingSet& set, const char* tag) {
    const std::uintptr_t first = set.first;
    for (ArenaChunk* chunk = static_cast<ArenaChunk*>(set.chunks); chunk != nullptr;) {
        ArenaChunk* previous = chunk->previous;
        pages_give(chunk, arena_chunk);
        chunk = previous;
    }
    for (LargeRecord* record = static_cast<LargeRecord*>(set.large); record != nullptr;) {
        LargeRecord* previous = record->previous;
        std::free(record);
        record = previous;
    }
    memory.in_use -= set.bytes + std::uint64_t{set.count} * block_overhead;
    // One trace line for the whole set, as for a block of all its records.
    if (memory.trace_on && set.count > 0 && set.bytes > memory.trace_threshold) {
        dbg_print("Memory: given [%9lu] used [%9lu] {%08lX} {%s}\n",
                  static_cast<unsigned long>(set.bytes), static_cast<unsigned long>(memory.in_use),
                  static_cast<unsigned long>(first), tag);
    }
    set = LastingSet{};
}

void block_lasting_attach(LastingSet& set) {
    LastingSet current = block_lasting_detach();
    block_lasting_give(current, "");
    memory.chunks = static_cast<ArenaChunk*>(set.chunks);
    memory.large = static_cast<LargeRecord*>(set.large);
    memory.lasting_bytes = set.bytes;
    memory.lasting_count = set.count;
    memory.lasting_first = set.first;
    // New records start a fresh chunk: the room left in the old newest one is not used again.
    memory.arena_next = nullptr;
    memory.arena_left = 0;
    set = LastingSet{};
}

std::uint32_t block_lasting_count() {
    return memory.lasting_count;
}

void memory_stock_arena(std::size_t bytes) {
    constexpr std::size_t page = 4096;
    // One thread fills the stock at a time: the system makes pages one
    // after another anyway, and the others have their own work to do.
    std::unique_lock filling(stock.filling, std::try_to_lock);
    if (!filling.owns_lock()) return;
    for (;;) {
        {
            std::lock_guard lock(stock.mutex);
            if (stock.count * arena_chunk >= bytes) return;
        }
        void* raw = pages_take(arena_chunk);
        if (raw == nullptr) return;  // the loading thread meets the refusal in its own time
        auto* bytes_of = static_cast<volatile unsigned char*>(raw);
        for (std::size_t at = 0; at < arena_chunk; at += page)
            bytes_of[at] = 0;
        std::lock_guard lock(stock.mutex);
        ArenaChunk* chunk = static_cast<ArenaChunk*>(raw);
        chunk->previous = stock.chunks;
        stock.chunks = chunk;
        ++stock.count;
    }
}

void memory_stock_give() {
    while (void* chunk = stock_take())
        pages_give(chunk, arena_chunk);
}

void memory_reset() {
    memory_stock_give();
    while (memory.chunks != nullptr) {
        ArenaChunk* previous = memory.chunks->previous;
        pages_give(memory.chunks, arena_chunk);
        memory.chunks = previous;
    }
    while (memory.large != nullptr) {
        LargeRecord* previous = memory.large->previous;
        std::free(memory.large);
        memory.large = previous;
    }
    if (memory.stream_buffer != nullptr) std::free(memory.stream_buffer);
    memory = MemoryState{};
}

}  // namespace vt
