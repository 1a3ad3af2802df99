#include "parallel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace ibl {

int workerCount() {
  int count = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
#endif
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  if (count <= 0) count = 1;
  if (const char* cap = std::getenv("LATLONG_IBL_THREADS")) {
    int limit = std::atoi(cap);
    if (limit > 0 && limit < count) count = limit;
  }
  return count;
}

void parallelFor(int64_t count, const std::function<void(int64_t)>& work,
                 const std::function<void(int64_t)>& announce, int64_t inlineBelow) {
  if (count <= 0) return;
  int64_t threads = workerCount();
  if (threads > count) threads = count;
  if (threads <= 1 || count < inlineBelow) {
    for (int64_t item = 0; item < count; ++item) {
      if (announce) announce(item);
      work(item);
    }
    return;
  }

  std::mutex lock;
  int64_t next = 0;
  auto run = [&]() {
    for (;;) {
      int64_t item;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (next >= count) return;
        item = next++;
        if (announce) announce(item);
      }
      work(item);
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(threads - 1));
  for (int64_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads than hoped; the calling thread still runs
    }
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace ibl
