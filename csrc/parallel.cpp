#include "parallel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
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

namespace {

long currentProcess() {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

// Worker threads started on first use and kept for the life of the process,
// so a call pays for waking them, not for creating them. The pool is never
// destroyed: its threads sleep on a condition variable until the process
// ends. A forked child starts a pool of its own.
constexpr int kSpinMicros = 200;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class ThreadPool {
 public:
  // Runs job() on the calling thread and on up to `helpers` pool threads;
  // returns when every one of them that started job() has returned from it.
  // job() must return only when no work is left for anyone: a helper that
  // comes after the caller's job() has returned is not seated, so a thread
  // the scheduler runs late does not hold up the call.
  void run(int helpers, const std::function<void()>& job) {
    grow(helpers);
    std::unique_lock<std::mutex> guard(lock_);
    if (helpers > static_cast<int>(threads_.size())) helpers = static_cast<int>(threads_.size());
    job_ = &job;
    seats_ = helpers;
    running_ = 0;
    ++generation_;
    published_.store(generation_, std::memory_order_release);
    wake_.notify_all();
    guard.unlock();
    job();
    guard.lock();
    seats_ = 0;
    done_.wait(guard, [&] { return running_ == 0; });
    job_ = nullptr;
  }

 private:
  void grow(int wanted) {
    std::lock_guard<std::mutex> guard(lock_);
    while (static_cast<int>(threads_.size()) < wanted) {
      try {
        threads_.emplace_back([this] { serve(); });
        threads_.back().detach();
      } catch (const std::system_error&) {
        return;  // fewer threads than hoped; the calling thread still runs
      }
    }
  }

  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      // Calls often come back to back: stay awake briefly before sleeping,
      // since waking a sleeping thread costs more than a short call.
      guard.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
      while (published_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until) {
        relax();
      }
      guard.lock();
      wake_.wait(guard, [&] { return generation_ != seen && seats_ > 0; });
      seen = generation_;
      --seats_;
      ++running_;
      const std::function<void()>* job = job_;
      guard.unlock();
      (*job)();
      guard.lock();
      if (--running_ == 0 && seats_ == 0) done_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  uint64_t generation_ = 0;
  std::atomic<uint64_t> published_{0};
  int seats_ = 0;
  int running_ = 0;
};

std::mutex poolLock;
ThreadPool* pool = nullptr;
long poolProcess = 0;
std::atomic<bool> poolBusy{false};

ThreadPool& sharedPool() {
  std::lock_guard<std::mutex> guard(poolLock);
  if (pool == nullptr || poolProcess != currentProcess()) {
    pool = new ThreadPool();  // never freed, see ThreadPool
    poolProcess = currentProcess();
  }
  return *pool;
}

}  // namespace

void parallelFor(int64_t count, const std::function<void(int64_t)>& work,
                 const std::function<void(int64_t)>& announce, int64_t inlineBelow) {
  if (count <= 0) return;
  int64_t threads = workerCount();
  if (threads > count) threads = count;
  bool claimed = false;
  // One call at a time uses the pool; a nested or concurrent call runs inline.
  if (threads > 1 && count >= inlineBelow) claimed = !poolBusy.exchange(true);
  if (!claimed) {
    for (int64_t item = 0; item < count; ++item) {
      if (announce) announce(item);
      work(item);
    }
    return;
  }

  std::mutex lock;
  int64_t next = 0;
  const std::function<void()> run = [&]() {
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
  sharedPool().run(static_cast<int>(threads - 1), run);
  poolBusy.store(false);
}

}  // namespace ibl
