// Runs the items of a lighting call on the module's worker pool, with the
// call's progress, cancellation and out-of-memory handling in one place.
#ifndef LATLONG_IBL_LIGHTING_JOB_H
#define LATLONG_IBL_LIGHTING_JOB_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "lighting.h"

namespace ibl::lighting {

class Job {
 public:
  // `totalUnits` is the number of items over every run() of this job.
  Job(Control& control, int64_t totalUnits) : control_(control), total_(totalUnits) {}

  // Runs item(i) for every i in [0, count) on the pool, each finished item
  // one unit of progress. Once the caller cancels, or an item runs out of
  // memory, the remaining items are skipped. Returns the job's status so far.
  Status run(int64_t count, const std::function<void(int64_t)>& item);

  // Status::ok unless the job was cancelled or ran out of memory.
  Status status() const { return static_cast<Status>(stop_.load(std::memory_order_acquire)); }

  // Marks the job out of memory (for allocations made outside run()).
  Status outOfMemory() {
    stop_.store(static_cast<int>(Status::outOfMemory), std::memory_order_release);
    return Status::outOfMemory;
  }

 private:
  void finishedOne();

  Control& control_;
  const int64_t total_;
  std::atomic<int64_t> done_{0};
  std::atomic<int> stop_{static_cast<int>(Status::ok)};
  std::mutex report_;
  int64_t reported_ = 0;
};

}  // namespace ibl::lighting

#endif
