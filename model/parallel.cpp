// Work spread over the processor's cores, in pieces committed in order.
#include "model/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/machine.h"

namespace vt {

namespace {

struct ParallelState {
    int threads = 0;  // set for tests; 0 = the environment or the cores
    ParallelTimes times;
};

ParallelState parallel;

constexpr int most_threads = 256;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The pieces of one job and how far workers and commits have come. Every
// field after the constants is guarded by the mutex.
struct Job {
    Job(std::size_t pieces, std::size_t slots,
        const std::function<void(std::size_t, std::size_t)>& piece_work)
        : count(pieces), slot_count(slots), work(piece_work), slot_piece(slots, 0) {}

    const std::size_t count;
    const std::size_t slot_count;
    const std::function<void(std::size_t, std::size_t)>& work;
    std::mutex mutex;
    std::condition_variable worked;       // a piece's work is done
    std::condition_variable committed;    // a piece is committed, or the job stops
    std::size_t next_piece = 0;           // the next piece a worker takes
    std::size_t commits = 0;              // pieces committed so far
    std::vector<std::size_t> slot_piece;  // the piece worked into each slot, +1 (0: none yet)
    bool stop = false;
    std::size_t waiting = 0;  // workers waiting for a slot
    double work_seconds = 0;  // summed over the workers as they end
};

void worker_run(Job& job) {
    double seconds = 0;
    std::unique_lock lock(job.mutex);
    for (;;) {
        if (job.stop || job.next_piece >= job.count) {
            job.work_seconds += seconds;
            return;
        }
        const std::size_t piece = job.next_piece++;
        // The slot is free once the piece that used it before is committed.
        if (!job.stop && piece >= job.commits + job.slot_count) {
            ++job.waiting;
            job.committed.wait(lock,
                               [&] { return job.stop || piece < job.commits + job.slot_count; });
            --job.waiting;
        }
        if (job.stop) {
            job.work_seconds += seconds;
            return;
        }
        lock.unlock();
        const Clock::time_point start = Clock::now();
        job.work(piece, piece % job.slot_count);
        seconds += seconds_since(start);
        lock.lock();
        job.slot_piece[piece % job.slot_count] = piece + 1;
        job.worked.notify_one();
    }
}

int threads_from_environment() {
    if (const char* text = std::getenv("VARNETIDE_THREADS")) {
        char* end = nullptr;
        const long count = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && count >= 1)
            return count > most_threads ? most_threads : int(count);
    }
    // The cores the process may run on (its affinity) that the machine has
    // free: while pieces are committed in order, on a busy machine more
    // threads only take turns with the one that builds the model. Two at
    // the least.
    const int cores = machine_cores();
    if (cores <= 1) return 1;
    const int free = cores - machine_busy_cores();
    return std::clamp(free, 2, std::min(cores, most_threads));
}

// Work and commit taking turns on the caller.
void run_alone(std::size_t count, std::size_t slot_count,
               const std::function<void(std::size_t, std::size_t)>& work,
               const std::function<void(std::size_t, std::size_t)>& commit) {
    for (std::size_t piece = 0; piece < count; ++piece) {
        Clock::time_point start = Clock::now();
        work(piece, piece % slot_count);
        parallel.times.work += seconds_since(start);
        start = Clock::now();
        commit(piece, piece % slot_count);
        parallel.times.commit += seconds_since(start);
    }
}

}  // namespace

ParallelTimes parallel_times() {
    return parallel.times;
}

int parallel_threads() {
    if (parallel.threads > 0) return parallel.threads;
    return threads_from_environment();
}

void parallel_set_threads(int count) {
    parallel.threads = count < 0 ? 0 : (count > most_threads ? most_threads : count);
}

void parallel_pieces(std::size_t count, std::size_t slot_count,
                     const std::function<void(std::size_t, std::size_t)>& work,
                     const std::function<void(std::size_t, std::size_t)>& commit) {
    if (slot_count == 0) slot_count = 1;
    const Clock::time_point start = Clock::now();
    struct Timed {
        Clock::time_point start;
        ~Timed() { parallel.times.wall += seconds_since(start); }
    } timed{start};
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(parallel_threads() - 1), count);
    if (workers == 0) {
        run_alone(count, slot_count, work, commit);
        return;
    }
    Job job(count, slot_count, work);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    // A system that refuses a thread leaves the work to fewer, or to the
    // caller alone.
    try {
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back(worker_run, std::ref(job));
    } catch (const std::system_error&) {
    }
    if (threads.empty()) {
        run_alone(count, slot_count, work, commit);
        return;
    }
    std::exception_ptr failure;
    try {
        for (std::size_t piece = 0; piece < count; ++piece) {
            const std::size_t slot = piece % slot_count;
            {
                // While the piece is not worked, the caller works the next
                // one free itself rather than wait.
                std::unique_lock lock(job.mutex);
                while (job.slot_piece[slot] != piece + 1) {
                    if (job.next_piece < job.count &&
                        job.next_piece < job.commits + job.slot_count) {
                        const std::size_t taken = job.next_piece++;
                        lock.unlock();
                        const Clock::time_point work_start = Clock::now();
                        work(taken, taken % slot_count);
                        parallel.times.work += seconds_since(work_start);
                        lock.lock();
                        job.slot_piece[taken % slot_count] = taken + 1;
                        continue;
                    }
                    job.worked.wait(lock);
                }
            }
            const Clock::time_point commit_start = Clock::now();
            commit(piece, slot);
            parallel.times.commit += seconds_since(commit_start);
            std::lock_guard lock(job.mutex);
            job.commits = piece + 1;
            if (job.waiting > 0) job.committed.notify_all();
        }
    } catch (...) {
        failure = std::current_exception();
        std::lock_guard lock(job.mutex);
        job.stop = true;
        job.committed.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
    parallel.times.work += job.work_seconds;
    if (failure) std::rethrow_exception(failure);
}

void parallel_reset() {
    parallel = ParallelState{};
}

}  // namespace vt
