// Files with DOS paths, text and binary modes, through one buffered stream.
//
// The program names files the DOS way: lower case, '\' as separator. On Linux
// file_resolve turns '\' into '/' and matches every path component without
// regard to case (an exact match wins, otherwise the first match in sorted
// order), so "models\car.raw" still opens "Models/Car.RAW".
//
// A File is read byte by byte through its buffer (file_getc is inline and
// touches the system only when the buffer runs dry) or in blocks with
// file_read. Text mode drops every carriage return and ends the file at a byte
// 26; binary mode is byte for byte. Writing is byte for byte in both modes.
// A File can also be opened over bytes in memory, so that every reader can be
// fed from a buffer in tests and fuzzing.
//
// Callers: the loader and readers (model/), the debug log and -o file
// (shell/debug), the output files and the help file (interaction/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

struct File {
    int fd = -1;                      // -1 for a file in memory
    bool text = false;                // text mode
    bool writing = false;             // opened for writing or appending
    bool eof = false;                 // a read met the end of the file
    bool stopped = false;             // text mode met a byte 26: nothing more is read
    unsigned char* buffer = nullptr;  // current buffer
    std::size_t capacity = 0;         // its size
    std::size_t head = 0;             // next byte to take (reading)
    std::size_t tail = 0;             // end of the valid bytes (reading) or of the pending ones
    std::int64_t raw_end = 0;         // file offset just past the bytes read into the buffer
    std::int64_t size = -1;           // length of a file in memory
    unsigned char* own = nullptr;     // buffer owned by the File (freed on close)
    int error = 0;                    // errno of the first write the system refused; 0: none
};

// Turns a DOS path into the Linux path that names an existing file, matching
// components without regard to case. Components that match nothing are kept
// as written (with '/' for '\'), so a new file is created under that name.
std::string file_resolve(const char* dos_path);

// Opens a file: "r"/"rb"/"rt" read, "w"/"wb"/"wt" write (truncating),
// "a"/"ab"/"at" append. A 't' or no letter at all means text mode, 'b' binary.
// Null when it cannot be opened.
File* file_open(const char* dos_path, const char* mode);

// Opens bytes in memory for reading (copied), in text or binary mode.
File* file_open_memory(const void* data, std::size_t size, bool text);

// Closes the file (flushing what is pending) and frees it. Null is allowed.
// 0 when every byte written reached the system, else the errno of the first
// write it refused (the bytes of that write and the later ones are lost).
int file_close(File* file);

// Makes the file read through the caller's buffer from now on. Only before
// the first read; the buffer must outlive the file.
void file_set_buffer(File* file, unsigned char* buffer, std::size_t size);

// Refills the buffer and returns the next byte, or -1 at the end (and sets eof).
int file_fill_getc(File* file);

// The next byte, or -1 at the end of the file (and eof is set).
inline int file_getc(File* file) {
    if (file->head < file->tail) return file->buffer[file->head++];
    return file_fill_getc(file);
}

// Reads up to count bytes; fewer at the end of the file (and eof is set).
std::size_t file_read(File* file, void* out, std::size_t count);

// Whether a read has met the end of the file.
inline bool file_eof(const File* file) {
    return file->eof;
}

// The position of the next byte to read, as an offset into the file. In text
// mode the dropped carriage returns of the current buffer are not counted. A
// file in memory opened in text mode counts positions (and its size) in the
// bytes that are left after filtering.
std::int64_t file_tell(const File* file);

// Moves to an absolute offset (reading) and clears eof; the end of the file
// is a valid offset. False, with nothing changed, when out of range.
bool file_seek(File* file, std::int64_t offset);

// The length in bytes; the position is left at the start.
std::int64_t file_size(File* file);

// The whole of a file open for reading, from its start, as bytes in memory:
// a regular file mapped read-only, a file in memory its own (already
// filtered) bytes, a pipe or a file that cannot be mapped read whole (by
// file_view_whole). In text mode a mapped file shows its raw bytes: the
// carriage returns and a byte 26 are the reader's to mind (raw_text), and
// buffer_size is the size of the reads the stream would make, by which
// file_tell counts positions there.
//
// A mapped file that is cut short while it is viewed does not end the
// program: the first read past its new end maps zero pages over the rest of
// the view, so that the reader sees zeros where the file has ended (as it
// does within the page where the file now ends), and file_view_faults counts
// it, as file_view_give counts a view whose file is shorter than the view, so
// that the load learns the file changed. A fault outside every view is the
// system's, as ever.
struct FileView {
    const unsigned char* bytes = nullptr;
    const char* data = nullptr;  // the same bytes, for the readers of text
    std::size_t size = 0;
    bool raw_text = false;
    std::size_t buffer_size = 0;
    void* mapping = nullptr;  // what file_view_give unmaps
    std::size_t mapped = 0;
    int fd = -1;                   // the mapped file's descriptor
    unsigned char* own = nullptr;  // or the bytes read whole, freed by file_view_give
    std::size_t released = 0;      // the mapped pages below this are let go
};

// Views a file that nothing has been read from yet. False (view left empty)
// when it cannot be viewed: a pipe or terminal, an empty file, a mapping
// the system refuses; the caller reads the stream then.
bool file_view_take(File* file, FileView& view);

// How file_view_whole ended.
enum class FileWhole { viewed, too_large };

// Views the whole file as file_view_take does, or else reads it to its end
// into bytes of its own, never more than most bytes: too_large (view left
// empty) when the file holds more. An empty stream gives an empty view.
FileWhole file_view_whole(File* file, FileView& view, std::uint64_t most);

// The bytes a view holds of its own (read whole), which count as memory.
inline std::size_t file_view_owned(const FileView& view) {
    return view.own != nullptr ? view.size : 0;
}

// Reads count bytes at offset of the descriptor, from any thread (the
// stream's position is not moved); false when they are not all there.
bool file_read_at(int fd, void* out, std::size_t count, std::int64_t offset);

// Lets go of the mapped pages wholly below offset, which the reader has
// read, so that they no longer count as the program's memory; read again,
// they come back from the file. In steps of some megabytes, to keep the calls
// few; does nothing for bytes that are not mapped.
void file_view_release(FileView& view, std::size_t offset);

// Gives back what file_view_take or file_view_whole holds; the view is empty afterwards.
void file_view_give(FileView& view);

// For tests: called with each view as soon as its file is mapped (null: none).
void file_view_set_hook(void (*hook)(const FileView& view));

// The views whose file was found cut short (by a fault or when given back),
// since the program started: a load compares the count before and after it reads.
std::uint64_t file_view_faults();

// Writes the bytes (buffered). False on a write error.
bool file_write(File* file, const void* data, std::size_t count);

// Hands what is pending to the system.
void file_flush(File* file);

// Deletes a file; a file that does not exist is no error.
void file_remove(const char* dos_path);

// Writes the bytes as one whole: appended to the file (created when missing),
// or as the file's new content. Nothing half-written is ever left: a failed
// append cuts the file back to its old length, a failed rewrite leaves the
// old file as it was (the new content goes to a temporary file first and
// replaces the old one only when complete). False when it failed.
bool file_write_whole(const char* dos_path, const void* data, std::size_t count, bool append);

// The names of the regular files in a directory (a Linux path; "" is the
// current one), in no particular order. False when it cannot be read.
bool file_list_directory(const std::string& directory, std::vector<std::string>& names);

// Watches a file (a Linux path) for a new content: a write that has ended
// (the writer closed the file) or another file renamed onto its name, as
// editors and exporters save. One watch at a time; a new one replaces it.
// False when the system cannot watch the file's directory.
bool file_watch_start(const std::string& path);

// Whether the watched file got a new content since the last call. Never waits.
bool file_watch_changed();

// Ends the watch.
void file_watch_stop();

}  // namespace vt
