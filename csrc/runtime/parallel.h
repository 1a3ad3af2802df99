// Spreads independent work items (image rows, usually) over the CPUs this
// process may run on, and says how many threads a piece of work is worth.
// Calls block until every item is done, so the module stays synchronous.
// This is the one scheduler of the module: every threaded loop goes through
// runItems or parallelFor.
#ifndef LATLONG_IBL_RUNTIME_PARALLEL_H
#define LATLONG_IBL_RUNTIME_PARALLEL_H

#include <cstdint>
#include <functional>

namespace ibl {

// CPUs in this process's affinity mask (so taskset limits it), at least 1.
// LATLONG_IBL_THREADS, when set to a positive number, caps it.
int workerCount();

// Runs work(item) for every item in [0, count) on up to workerCount() threads.
// Items are handed out in increasing order; announce(item), when given, is
// called for each item in that order, under a lock, before work(item) starts,
// so lines it prints come out in item order. Runs inline on the calling thread
// when only one worker is available, when `inlineBelow` exceeds count, and
// when called from inside another call's work. Calls from different threads
// at once share the pool's threads: a later call starts on its own thread
// and gains helpers as an earlier call's threads come free.
void parallelFor(int64_t count, const std::function<void(int64_t)>& work,
                 const std::function<void(int64_t)>& announce = nullptr, int64_t inlineBelow = 2);

// As parallelFor, on at most `threads` threads (the calling one included).
void runItems(int64_t count, int64_t threads, const std::function<void(int64_t)>& work,
              const std::function<void(int64_t)>& announce);

// Threads worth using for work that takes `micros` microseconds on one
// thread: each one costs about the time to wake a pool thread, so about
// sqrt(micros / wake cost) of them, at least 1 and at most workerCount().
int threadsForWork(double micros);

// One step of a short wait for another thread of the same call.
void pauseBriefly();

}  // namespace ibl

#endif
