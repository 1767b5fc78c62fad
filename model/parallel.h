// Work spread over the processor's cores, in pieces committed in order.
//
// A job is cut into pieces numbered from 0. Worker threads take the pieces in
// turn and work each into a slot (one of a ring of slots, so that at most that
// many worked pieces wait at a time); the calling thread commits every piece
// in the order of the pieces, as soon as its work is done. Whatever the
// commits build is therefore exactly what working and committing piece after
// piece on one thread builds, as long as work reads only its piece and writes
// only its slot.
//
// Thread count: parallel_set_threads when set, else the environment variable
// VARNETIDE_THREADS (a whole number from 1), else the cores of the process's
// processor affinity (the cores it may run on) that the machine has free:
// those cores less the one-minute load average, at least two. One
// thread means no workers: work and commit alternate on the caller, and the
// readers keep their stream road (see model/pieces.h).
//
// State: the thread count set for tests, the jobs' times. Callers: the readers (model/).
#pragma once

#include <cstddef>
#include <functional>

namespace vt {

// The threads a load may use, at least 1.
int parallel_threads();

// Sets the thread count (0: back to the environment or the cores).
void parallel_set_threads(int count);

// Runs work(piece, slot) for every piece in [0, count) and commit(piece, slot)
// on the caller, in piece order, each after its work; slot is piece modulo
// slot_count. With more than one thread the work runs on parallel_threads() - 1
// workers while the caller commits; the caller works a piece too whenever
// the next one to commit is not worked yet. An exception thrown by commit (the test
// backend's exit) stops the workers and goes on once they have ended; work
// must not throw.
void parallel_pieces(std::size_t count, std::size_t slot_count,
                     const std::function<void(std::size_t, std::size_t)>& work,
                     const std::function<void(std::size_t, std::size_t)>& commit);

// The seconds the jobs since the last reset took: on the wall, in commits on
// the caller, and in work summed over the threads (for the load benchmark).
struct ParallelTimes {
    double wall = 0;
    double commit = 0;
    double work = 0;
};
ParallelTimes parallel_times();

// Back to the state at program start (for tests).
void parallel_reset();

}  // namespace vt
