#include "job.h"

#include <new>

#include "parallel.h"

namespace ibl::lighting {

void Job::finishedOne() {
  done_.fetch_add(1, std::memory_order_acq_rel);
  // One thread reports at a time and only forward, so the caller sees a
  // rising count; a thread that finds another reporting leaves it the news.
  std::unique_lock<std::mutex> guard(report_, std::try_to_lock);
  if (!guard.owns_lock()) return;
  const int64_t latest = done_.load(std::memory_order_acquire);
  if (latest > reported_) {
    reported_ = latest;
    control_.progress(latest, total_);
  }
}

Status Job::run(int64_t count, const std::function<void(int64_t)>& item) {
  if (status() != Status::ok) return status();
  parallelFor(count, [&](int64_t i) {
    if (stop_.load(std::memory_order_acquire) != static_cast<int>(Status::ok)) return;
    if (control_.cancelled()) {
      int expected = static_cast<int>(Status::ok);
      stop_.compare_exchange_strong(expected, static_cast<int>(Status::cancelled));
      return;
    }
    try {
      item(i);
    } catch (const std::bad_alloc&) {
      stop_.store(static_cast<int>(Status::outOfMemory), std::memory_order_release);
      return;
    }
    finishedOne();
  });
  // The last word on progress, whichever thread finished last.
  if (status() == Status::ok) {
    std::lock_guard<std::mutex> guard(report_);
    const int64_t latest = done_.load(std::memory_order_acquire);
    if (latest > reported_) {
      reported_ = latest;
      control_.progress(latest, total_);
    }
  }
  return status();
}

}  // namespace ibl::lighting
