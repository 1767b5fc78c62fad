// The RAW reader: text triangles, nine numbers a line; short lines separate objects.
//
// read_raw (declared in model/readers.h) takes the file a batch of lines at a
// time: each line becomes a triangle of nine numbers or a separator, and the
// batches are then built into objects one line after the other. A large file
// is read and converted by a second thread while this one builds, batches
// passing between them through a small ring; a small one, or a file when no
// thread can be started, both on this thread. Either way the model, its
// messages and its progress are the same.
//
// State: the file size from which the second thread is used (for tests).
//
// Callers: load_model (with the file open in text mode; the loader closes it); tests.
#pragma once

#include <cstdint>

namespace vt {

// Files of at least this many bytes are read by a second thread.
void read_raw_set_parallel_from(std::int64_t bytes);

// Back to the state at program start (for tests).
void read_raw_reset();

}  // namespace vt
