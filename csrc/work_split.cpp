#include "work_split.h"

#include <cmath>
#include <mutex>

#include "parallel.h"

namespace ibl {

namespace {

// About what waking one more pool thread for a call costs, in microseconds.
constexpr double kThreadWakeMicros = 10.0;

}  // namespace

int threadsForWork(double micros) {
  const int workers = workerCount();
  if (!(micros > kThreadWakeMicros)) return 1;
  const double wanted = std::sqrt(micros / kThreadWakeMicros);
  return wanted >= workers ? workers : static_cast<int>(wanted);
}

void forRows(int64_t count, int threads, const std::function<void(int64_t)>& work,
             const std::function<void(int64_t)>& announce) {
  if (count <= 0) return;
  if (threads > count) threads = static_cast<int>(count);
  if (threads <= 1) {
    for (int64_t row = 0; row < count; ++row) {
      if (announce) announce(row);
      work(row);
    }
    return;
  }
  std::mutex lock;
  int64_t next = 0;
  parallelFor(threads, [&](int64_t) {
    for (;;) {
      int64_t row;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (next >= count) return;
        row = next++;
        if (announce) announce(row);
      }
      work(row);
    }
  });
}

}  // namespace ibl
