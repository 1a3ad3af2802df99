// How many threads a piece of work is worth, and rows handed out in order to
// that many threads.
#ifndef LATLONG_IBL_WORK_SPLIT_H
#define LATLONG_IBL_WORK_SPLIT_H

#include <cstdint>
#include <functional>

namespace ibl {

// Threads worth using for work that takes `micros` microseconds on one
// thread: each one costs about the time to wake a pool thread, so about
// sqrt(micros / wake cost) of them, at least 1 and at most workerCount().
int threadsForWork(double micros);

// Runs work(row) for every row in [0, count) on `threads` threads that take
// rows in increasing order; announce(row), when given, runs for each row in
// that order, under a lock, before work(row) starts.
void forRows(int64_t count, int threads, const std::function<void(int64_t)>& work,
             const std::function<void(int64_t)>& announce = nullptr);

}  // namespace ibl

#endif
