// Files with DOS paths over POSIX descriptors.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/pages.h"

namespace vt {

namespace {

// Resolves path names, streams bytes through one buffer per File, maps whole files as views,
// replaces or extends files as a unit, and watches one file for changes. Opening goes through
// file_resolve to a descriptor, and reads then run from file_fill_getc through text_filter into
// the buffer that file_read and file_seek move over. Views bypass that buffer and must be taken
// before anything is read. Two objects are shared by the whole process: the guard, whose slots
// tell the bus-error handler which mappings are views, and the watch. A view borrows its File's
// descriptor or bytes, so give it back before file_close.
constexpr std::size_t default_buffer_size = 4096;

// The one file watch: an inotify descriptor on the file's directory and the
// file's name in it.
struct Watch {
    int fd = -1;
    std::string name;
};

Watch watch;

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool path_exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The entry of the directory that matches the name without regard to case:
// the first in sorted order. Empty when none matches.
std::string match_component(const std::string& directory, const std::string& name) {
    // An empty directory means the path was relative and this is its first component, so the
    // search runs in the current directory.
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return {};
    std::string best;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        // readdir promises no order, so the smallest name by byte value is kept to make the choice
        // repeatable. With both "Car.raw" and "car.RAW" present, "Car.raw" wins because 'C' sorts
        // before 'c'.
        if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
    }
    closedir(dir);
    return best;
}

// Drops carriage returns and cuts at a byte 26 in bytes[0, count); returns
// the new count and sets stopped when a 26 was met. The runs between returns
// move down in one piece.
std::size_t text_filter(File* file, unsigned char* bytes, std::size_t count) {
    // The cut comes first, so the search for returns below does not touch bytes behind the 26.
    if (const void* stop = std::memchr(bytes, 26, count)) {
        file->stopped = true;
        count = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - bytes);
    }
    const void* first = std::memchr(bytes, 13, count);
    if (first == nullptr) return count;
    // Bytes before the first return are already in place. For "a\r\nb\r\n" (6 bytes) kept starts
    // at 1 and from at 2; the run "\nb" moves to 1, then the last "\n" to 3, and 4 bytes are
    // returned.
    std::size_t kept = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - bytes);
    std::size_t from = kept + 1;
    while (from < count) {
        const void* next = std::memchr(bytes + from, 13, count - from);
        std::size_t end =
            next == nullptr
                ? count
                : static_cast<std::size_t>(static_cast<const unsigned char*>(next) - bytes);
        // Source and target can overlap, since the run moves down by just the number of returns
        // dropped so far; memcpy would not be allowed here.
        std::memmove(bytes + kept, bytes + from, end - from);
        kept += end - from;
        from = end + 1;
    }
    return kept;
}

// Takes over the descriptor, which file_close later closes. The 4096-byte block is recorded in own
// as well as buffer, so that it can be freed even though buffer may be pointed elsewhere.
File* file_new(int fd, bool text, bool writing) {
    File* file = new File;
    file->fd = fd;
    file->text = text;
    file->writing = writing;
    file->own = new unsigned char[default_buffer_size];
    file->buffer = file->own;
    file->capacity = default_buffer_size;
    return file;
}

}  // namespace

// Tries the path as written first, then rebuilds it one component at a time, looking on disk for
// another spelling only where the exact one is missing. "models\car.raw" becomes "models/car.raw";
// if only "Models" exists, that is taken, and then "car.raw" is looked up inside "Models/".
std::string file_resolve(const char* dos_path) {
    std::string path(dos_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path_exists(path)) return path;

    std::string resolved;
    std::size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        resolved = "/";
        start = 1;
    }
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        // Empty components come from doubled or trailing slashes. They are skipped, so "a//b"
        // resolves as "a/b".
        if (!component.empty()) {
            std::string candidate = resolved + component;
            if (!path_exists(candidate)) {
                std::string match = match_component(resolved, component);
                if (!match.empty()) candidate = resolved + match;
            }
            // With no match the written spelling stays. The components after it then find no
            // directory to search and are kept as written too.
            resolved = candidate;
            if (end < path.size()) resolved += '/';
        }
        start = end + 1;
    }
    return resolved;
}

// Only the first letter of mode and the presence of a 'b' are looked at. The path goes through
// file_resolve for writing too, so "w" on "OUT.TXT" truncates an existing "out.txt" instead of
// creating a second file beside it.
File* file_open(const char* dos_path, const char* mode) {
    bool text = std::strchr(mode, 'b') == nullptr;
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return nullptr;
    }
    std::string path = file_resolve(dos_path);
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // POSIX lets a directory be opened read-only and fails only at the read, so directories are
    // turned away here. For the writing modes open itself refuses them.
    if (flags == O_RDONLY) {
        struct stat info;
        if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            close(fd);
            return nullptr;
        }
    }
    return file_new(fd, text, mode[0] != 'r');
}

File* file_open_memory(const void* data, std::size_t size, bool text) {
    File* file = new File;
    file->text = text;
    // At least one byte is allocated, so an empty file still has a valid buffer pointer.
    file->own = new unsigned char[size > 0 ? size : 1];
    if (size > 0) std::memcpy(file->own, data, size);
    file->buffer = file->own;
    file->capacity = size;
    // In text mode the filtered bytes are the file: sizes and positions
    // count them, so that file_tell and file_seek agree.
    file->tail = text ? text_filter(file, file->own, size) : size;
    file->size = static_cast<std::int64_t>(file->tail);
    // With raw_end at the filtered size, the formula in file_tell reduces to head for files in
    // memory.
    file->raw_end = file->size;
    return file;
}

int file_close(File* file) {
    if (file == nullptr) return 0;
    if (file->writing) file_flush(file);
    // close can report a write failure that write did not. It is kept only when no earlier error
    // was recorded, so the first reason survives.
    if (file->fd >= 0 && close(file->fd) != 0 && file->writing && file->error == 0)
        file->error = errno;
    const int error = file->error;
    // own is null after file_set_buffer, and the caller's buffer is left alone.
    delete[] file->own;
    delete file;
    return error;
}

void file_set_buffer(File* file, unsigned char* buffer, std::size_t size) {
    // Ignored without a sign for files in memory, files being written, a zero size, or once the
    // buffer holds bytes, because switching then would lose them.
    if (file->fd < 0 || file->writing || file->tail != 0 || size == 0) return;
    delete[] file->own;
    // Clearing own marks the buffer as not the File's to free. The new capacity also becomes the
    // size of the reads made from the system.
    file->own = nullptr;
    file->buffer = buffer;
    file->capacity = size;
}

// Overwrites the buffer, so call it only when head has reached tail, as file_getc and file_read
// do. A read error ends the stream just as the end of the file does: -1 with eof set.
int file_fill_getc(File* file) {
    if (file->fd < 0 || file->stopped || file->writing) {
        file->eof = true;
        return -1;
    }
    for (;;) {
        ssize_t got = read(file->fd, file->buffer, file->capacity);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            file->head = file->tail = 0;
            file->eof = true;
            return -1;
        }
        // Counts the raw bytes, before filtering, so raw_end stays equal to the descriptor's
        // offset in text mode too.
        file->raw_end += got;
        std::size_t count = static_cast<std::size_t>(got);
        if (file->text) count = text_filter(file, file->buffer, count);
        file->head = 0;
        file->tail = count;
        // A text block made up only of carriage returns filters down to nothing without being the
        // end of the file, so the loop reads the next block.
        if (count > 0) return file->buffer[file->head++];
        if (file->stopped) {
            file->eof = true;
            return -1;
        }
    }
}

std::size_t file_read(File* file, void* out, std::size_t count) {
    unsigned char* target = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        std::size_t ready = file->tail - file->head;
        if (ready == 0) {
            int c = file_fill_getc(file);
            if (c < 0) break;
            // The refill already consumed one byte as its return value, so it is stored here; the
            // rest of the block is copied on the next pass.
            target[done++] = static_cast<unsigned char>(c);
            continue;
        }
        std::size_t take = std::min(ready, count - done);
        std::memcpy(target + done, file->buffer + file->head, take);
        file->head += take;
        done += take;
    }
    return done;
}

std::int64_t file_tell(const File* file) {
    // raw_end is where the buffer ends in the file, and tail - head is what is still unread in it.
    // With raw_end 8192, tail 4096 and head 904 the position is 8192 - 3192 = 5000.
    return file->raw_end - static_cast<std::int64_t>(file->tail - file->head);
}

bool file_seek(File* file, std::int64_t offset) {
    if (offset < 0 || file->writing) return false;
    if (file->fd < 0) {
        if (offset > file->size) return false;
        file->eof = false;
        // Memory files in text mode are already filtered; positions there are
        // offsets into the filtered bytes.
        file->head = static_cast<std::size_t>(std::min<std::int64_t>(offset, file->tail));
        return true;
    }
    struct stat info;
    if (fstat(file->fd, &info) != 0 || offset > info.st_size) return false;
    file->eof = false;
    std::int64_t buffer_start = file->raw_end - static_cast<std::int64_t>(file->tail);
    // A target inside the buffer only moves head: with raw_end 8192 and tail 4096 the buffer
    // starts at 4096, so offset 5000 gives head 904. Text mode can't do this, because dropped
    // returns break the link between buffer index and file offset.
    if (!file->text && offset >= buffer_start && offset <= file->raw_end) {
        file->head = static_cast<std::size_t>(offset - buffer_start);
        return true;
    }
    if (lseek(file->fd, offset, SEEK_SET) < 0) return false;
    // The buffer is emptied so the next read refills from the new offset. stopped is cleared as
    // well, or a text file that had met a byte 26 would stay ended after seeking back before it.
    file->head = file->tail = 0;
    file->raw_end = offset;
    file->stopped = false;
    return true;
}

namespace {

// The live file mappings, for the bus-error handler: a slot is free while
// its start is 0. Slots are taken and freed under the mutex, on the thread
// that views; the handler only reads them.
struct GuardSlot {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
};

// Limits how many mapped views can be live at once. Beyond it view_take returns false, and
// file_view_whole reads the file into memory instead.
constexpr std::size_t guard_slot_count = 64;

// The mutex covers installing the handler and taking or freeing slots. The handler takes no lock,
// since it could interrupt the very thread that holds it, and relies on the atomics in the slots.
struct ViewGuard {
    GuardSlot slots[guard_slot_count];
    std::mutex mutex;
    bool installed = false;
    struct sigaction previous {};
    std::uintptr_t page = 4096;
    std::atomic<std::uint64_t> faults{0};
    void (*hook)(const FileView&) = nullptr;  // for tests
};

ViewGuard guard;

// A bus error: a read in a live view past the end its file has now is
// answered with zero pages over the rest of the view, and the read goes on.
// Any other goes to the action that was there before, as if this one were not.
void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // A positive si_code means the kernel raised the signal for a real fault. One sent by a
    // process has no fault address to look up.
    if (info->si_code > 0) {
        for (GuardSlot& slot : guard.slots) {
            const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
            const std::size_t size = slot.size.load(std::memory_order_acquire);
            if (start == 0 || at < start || at - start >= size) continue;
            // Replaces whole pages from the faulting one to the view's end. With 4096-byte pages,
            // a view at 0x10000 of 10000 bytes and a fault at 0x11234, from is 0x11000 and end is
            // 0x13000, so two pages turn to zeros and the first keeps its file bytes.
            const std::uintptr_t from = at & ~(guard.page - 1);
            const std::uintptr_t end = (start + size + guard.page - 1) & ~(guard.page - 1);
            // The system call itself: no library around it runs in the handler.
            const long zeros = syscall(SYS_mmap, from, end - from, PROT_READ,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != -1) {
                guard.faults.fetch_add(1, std::memory_order_relaxed);
                // Returning makes the processor repeat the read that faulted, which now finds a
                // zero page.
                return;
            }
            break;
        }
    }
    sigaction(SIGBUS, &guard.previous, nullptr);
    // A fault comes again at once when the read is retried; a signal sent
    // by someone is sent again.
    if (info->si_code <= 0) raise(signal_number);
}

// Guards the mapping; false when every slot is taken (the view is then
// not made: the caller reads the stream instead).
bool guard_take(const void* mapping, std::size_t size) {
    std::lock_guard lock(guard.mutex);
    if (!guard.installed) {
        // Set before the handler is installed, because the handler rounds addresses with it.
        // file_view_release uses it too, and can rely on it since a mapping exists only after this
        // has run.
        guard.page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        // The handler is installed once, with the first mapped view, and giving views back does
        // not remove it.
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &guard.previous) != 0) return false;
        guard.installed = true;
    }
    for (GuardSlot& slot : guard.slots) {
        if (slot.start.load(std::memory_order_relaxed) != 0) continue;
        // The size is stored before the start, because a nonzero start is what makes the slot
        // live. A handler that sees the new start therefore sees its size as well.
        slot.size.store(size, std::memory_order_release);
        slot.start.store(reinterpret_cast<std::uintptr_t>(mapping), std::memory_order_release);
        return true;
    }
    return false;
}

void guard_give(const void* mapping) {
    std::lock_guard lock(guard.mutex);
    for (GuardSlot& slot : guard.slots) {
        if (slot.start.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(mapping))
            continue;
        slot.start.store(0, std::memory_order_release);
        slot.size.store(0, std::memory_order_release);
        return;
    }
}

// Gives the view of an empty stream a pointer that is not null, though its size is 0.
const unsigned char no_bytes[1] = {0};

void view_set(FileView& view, const unsigned char* bytes, std::size_t size) {
    view.bytes = bytes;
    view.data = reinterpret_cast<const char*>(bytes);
    view.size = size;
}

}  // namespace

namespace {

// The view of file_view_take; sequential: the reader goes through it once,
// from its start, rather than in pieces at once.
bool view_take(File* file, FileView& view, bool sequential) {
    view = FileView{};
    if (file->writing) return false;
    if (file->fd < 0) {
        // Nothing may have been taken from the file yet. The view points straight at the File's
        // buffer and owns nothing, so it is valid only until file_close.
        if (file->head != 0 || file->tail == 0) return false;
        view_set(view, file->buffer, file->tail);
        view.buffer_size = file->capacity;
        return true;
    }
    struct stat info;
    // Only an untouched, non-empty regular file is mapped: mmap refuses a length of 0, and pipes
    // have no length to map.
    if (file->raw_end != 0 || file->tail != 0 || fstat(file->fd, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_size) > SIZE_MAX / 2)
        return false;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd, 0);
    if (mapping == MAP_FAILED) return false;
    // An unguarded mapping is not handed out, because a file cut short under it would end the
    // program with a bus error.
    if (!guard_take(mapping, size)) {
        munmap(mapping, size);
        return false;
    }
    if (sequential)
        pages_sequential(mapping, size);
    else
        pages_will_need(mapping, size);  // read ahead while pieces are cut
    view_set(view, static_cast<const unsigned char*>(mapping), size);
    // The mapping shows the file as it is on disk, without text_filter, so the reader has to be
    // told.
    view.raw_text = file->text;
    view.buffer_size = file->capacity;
    view.mapping = mapping;
    view.mapped = size;
    view.fd = file->fd;
    if (guard.hook != nullptr) guard.hook(view);
    return true;
}

}  // namespace

bool file_view_take(File* file, FileView& view) {
    return view_take(file, view, false);
}

// Falls back to the stream when view_take refuses. Those bytes pass through file_read and are
// already filtered in text mode, so raw_text stays false for them.
FileWhole file_view_whole(File* file, FileView& view, std::uint64_t most) {
    if (view_take(file, view, true)) return FileWhole::viewed;
    view = FileView{};
    // Read to its end, in a block that at least doubles as it fills.
    constexpr std::size_t first_block = std::size_t{1} << 16;
    unsigned char* bytes = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    // Matters for a file already partly read. On a pipe the result is ignored and reading goes on
    // from where the stream stands.
    file_seek(file, 0);
    for (;;) {
        if (size == capacity) {
            if (capacity >= most) {
                // Full: the file ends here, or it holds more than it may.
                unsigned char probe;
                // One more byte decides between a file of exactly most bytes, which is accepted,
                // and a longer one.
                if (file_read(file, &probe, 1) == 0) break;
                std::free(bytes);
                return FileWhole::too_large;
            }
            // Blocks grow 64 KiB, 128 KiB, 256 KiB and so on, held to most: with most at 100000
            // the sizes are 65536 and then 100000.
            const std::size_t grown = static_cast<std::size_t>(
                std::min<std::uint64_t>(most, std::max(first_block, 2 * capacity)));
            auto* larger = static_cast<unsigned char*>(std::realloc(bytes, grown));
            // A failed realloc leaves the old block allocated, so it is freed here. Running out of
            // memory is reported as too_large as well.
            if (larger == nullptr) {
                std::free(bytes);
                return FileWhole::too_large;
            }
            bytes = larger;
            capacity = grown;
        }
        const std::size_t asked = capacity - size;
        const std::size_t got = file_read(file, bytes + size, asked);
        size += got;
        // file_read returns less than asked only at the end of the stream, so a short count ends
        // the loop.
        if (got < asked) break;
    }
    if (size == 0) {
        std::free(bytes);
        view_set(view, no_bytes, 0);
        return FileWhole::viewed;
    }
    if (size < capacity) {
        // Gives back the unused tail of the block. If the shrink fails, the larger block is still
        // valid and is kept.
        if (auto* fitted = static_cast<unsigned char*>(std::realloc(bytes, size))) bytes = fitted;
    }
    view.own = bytes;
    view_set(view, bytes, size);
    view.buffer_size = file->capacity;
    return FileWhole::viewed;
}

// pread may deliver fewer bytes than asked, so it is repeated until count is used up. On false,
// out may already be partly filled.
bool file_read_at(int fd, void* out, std::size_t count, std::int64_t offset) {
    auto* target = static_cast<unsigned char*>(out);
    while (count > 0) {
        const ssize_t got = pread(fd, target, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        target += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

void file_view_release(FileView& view, std::size_t offset) {
    constexpr std::size_t step = std::size_t{8} << 20;
    // Waits until at least 8 MiB lie between released and offset, so readers can call this often
    // at little cost.
    if (view.mapping == nullptr || offset < view.released + step) return;
    const std::size_t page = guard.page;
    // Rounds down to a whole page, since the page holding offset is still being read. With
    // 4096-byte pages, offset 9000000 in a larger mapping gives 8998912.
    const std::size_t end = std::min(offset, view.mapped) / page * page;
    if (end <= view.released) return;
    pages_let_go(view.mapping, view.released, end);
    view.released = end;
}

void file_view_give(FileView& view) {
    if (view.mapping != nullptr) {
        // The slot is freed before the unmapping. The other way round, the address could be reused
        // while still listed, and a fault there would be taken for one in this view.
        guard_give(view.mapping);
        munmap(view.mapping, view.mapped);
        // Cut within the page where it now ends: no read met a fault.
        struct stat info;
        // Needs the File still open, as the descriptor is borrowed. A view that also faulted is
        // counted a second time here, so compare file_view_faults for change and do not read it as
        // a number of files.
        if (fstat(view.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < view.mapped)
            guard.faults.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(view.own);
    // Resetting the view makes a second call harmless.
    view = FileView{};
}

void file_view_set_hook(void (*hook)(const FileView& view)) {
    guard.hook = hook;
}

std::uint64_t file_view_faults() {
    return guard.faults.load(std::memory_order_relaxed);
}

std::int64_t file_size(File* file) {
    if (file->fd < 0) {
        file_seek(file, 0);
        return file->size;
    }
    struct stat info;
    std::int64_t size = fstat(file->fd, &info) == 0 ? info.st_size : 0;
    file_seek(file, 0);
    return size;
}

namespace {

// A write the system did not take: the first one's reason is kept.
void refused(File* file, ssize_t put) {
    // write can return 0 without setting errno, so that case is recorded as ENOSPC.
    if (file->error == 0) file->error = put < 0 ? errno : ENOSPC;
}

}  // namespace

bool file_write(File* file, const void* data, std::size_t count) {
    if (!file->writing) return false;
    const unsigned char* source = static_cast<const unsigned char*>(data);
    // In a file being written, tail counts the pending bytes. With capacity 4096 and 4000 pending,
    // 200 more bytes force a flush and are then buffered; 5000 bytes force a flush and go straight
    // to the system.
    if (file->tail + count > file->capacity) {
        // The pending bytes must leave first, even when the new block bypasses the buffer, to keep
        // the output in order.
        file_flush(file);
        if (count > file->capacity) {
            std::size_t done = 0;
            while (done < count) {
                ssize_t put = write(file->fd, source + done, count - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    refused(file, put);
                    return false;
                }
                done += static_cast<std::size_t>(put);
            }
            return true;
        }
    }
    std::memcpy(file->buffer + file->tail, source, count);
    file->tail += count;
    return true;
}

// Returns nothing: a refused write shows only in file->error, which file_close hands back.
void file_flush(File* file) {
    if (!file->writing) return;
    std::size_t done = 0;
    while (done < file->tail) {
        ssize_t put = write(file->fd, file->buffer + done, file->tail - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            refused(file, put);
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // Emptied even after a failure, which drops the unwritten bytes. file_write depends on having
    // the whole buffer free after a flush.
    file->tail = 0;
}

void file_remove(const char* dos_path) {
    std::string path = file_resolve(dos_path);
    unlink(path.c_str());
}

namespace {

bool write_all(int fd, const unsigned char* data, std::size_t count) {
    while (count > 0) {
        ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool append_whole(const std::string& path, const unsigned char* data, std::size_t count) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat before {};
    // Only a regular file has a length to go back to, so a pipe or device is not cut after a
    // failed write.
    const bool sized = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    bool ok = write_all(fd, data, count);
    if (!ok && sized && ftruncate(fd, before.st_size) != 0) {
        // Nothing more can be done: the file refuses to be cut back.
    }
    if (close(fd) != 0) ok = false;
    return ok;
}

bool rewrite_whole(const std::string& path, const unsigned char* data, std::size_t count) {
    // The temporary file sits in the same directory as the target, because rename works only
    // within one file system. There it replaces the old name in one step.
    const std::string temporary = path + ".new~";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, count);
    // Closed before the rename, so that an error reported by close still keeps the old file in
    // place.
    if (close(fd) != 0) ok = false;
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace

bool file_write_whole(const char* dos_path, const void* data, std::size_t count, bool append) {
    const std::string path = file_resolve(dos_path);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    return append ? append_whole(path, bytes, count) : rewrite_whole(path, bytes, count);
}

}  // namespace vt

namespace vt {

bool file_list_directory(const std::string& directory, std::vector<std::string>& names) {
    // The list is emptied before the directory is opened, so it is empty after a failure too.
    names.clear();
    const std::string folder = directory.empty() ? "." : directory;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* entry = readdir(dir)) {
        struct stat info;
        const std::string path = folder + "/" + entry->d_name;
        // stat follows symbolic links, so a link to a regular file is listed. An entry that
        // vanished since readdir fails here and is skipped.
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

bool file_watch_start(const std::string& path) {
    file_watch_stop();
    const std::size_t slash = path.rfind('/');
    // The slash stays with the directory so a file in the root works: "/a.raw" splits into "/" and
    // "a.raw".
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    watch.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Non-blocking, because file_watch_changed reads until nothing is left and would otherwise
    // hang on its last read.
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) return false;
    // The directory, not the file: a save by renaming replaces the file's inode.
    if (inotify_add_watch(watch.fd, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        file_watch_stop();
        return false;
    }
    return true;
}

bool file_watch_changed() {
    if (watch.fd < 0) return false;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    // Drains the whole queue, so several saves since the last call count as one change and are not
    // reported again.
    for (;;) {
        const ssize_t length = read(watch.fd, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events cover the whole directory, so those for other names are passed over.
            if (event->len > 0 && watch.name == event->name) changed = true;
            // Events vary in length: len covers the name with its padding and must be added to
            // reach the next one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

void file_watch_stop() {
    // Closing the inotify descriptor also removes its watch and drops any queued events. Without a
    // watch this does nothing, so file_watch_start can call it first.
    if (watch.fd >= 0) close(watch.fd);
    watch = Watch{};
}

}  // namespace vt
