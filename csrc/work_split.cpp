#include "work_split.h"

#include <cmath>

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
  runItems(count, threads, work, announce);
}

}  // namespace ibl
