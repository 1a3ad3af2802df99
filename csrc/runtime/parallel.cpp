#include "runtime/parallel.h"

#include <atomic>
#include <chrono>
#include <cmath>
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

// How long a pool thread keeps polling for the next call before it sleeps,
// and how long the calling thread polls for helpers to finish. Waking a
// sleeping thread costs tens of microseconds on virtual machines, more than
// a short call takes, so the fast path never blocks: calls are published
// and joined through atomics, and the mutex and condition variables serve
// only threads that have gone to sleep.
constexpr int kSpinMicros = 300;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

using Clock = std::chrono::steady_clock;

// Polls done() until it holds or kSpinMicros pass; says whether it holds.
template <class Done>
bool spinUntil(Done done) {
  const auto until = Clock::now() + std::chrono::microseconds(kSpinMicros);
  for (int round = 0;; ++round) {
    if (done()) return true;
    relax();
    // Reading the clock costs more than a pause; look at it now and then.
    if ((round & 63) == 63 && Clock::now() >= until) return done();
  }
}

// Worker threads started on first use and kept for the life of the process,
// so a call pays for waking them, not for creating them. The pool is never
// destroyed: its threads sleep on a condition variable until the process
// ends. A forked child starts a pool of its own.
class ThreadPool {
 public:
  // Runs job() on the calling thread and on up to `helpers` pool threads;
  // returns when every one of them that started job() has returned from it.
  // job() must return only when no work is left for anyone: a helper that
  // comes after the caller's job() has returned is not seated, so a thread
  // the scheduler runs late does not hold up the call.
  void run(int helpers, const std::function<void()>& job) {
    grow(helpers);
    const int available = started_.load(std::memory_order_acquire);
    if (helpers > available) helpers = available;
    job_.store(&job, std::memory_order_relaxed);
    seats_.store(helpers, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      // Taking the lock orders this wake after a sleeper's last look.
      std::lock_guard<std::mutex> guard(lock_);
      wake_.notify_all();
    }
    job();
    seats_.exchange(0, std::memory_order_seq_cst);
    if (!spinUntil([&] { return running_.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock<std::mutex> guard(lock_);
      done_.wait(guard, [&] { return running_.load(std::memory_order_acquire) == 0; });
    }
  }

 private:
  void grow(int wanted) {
    std::lock_guard<std::mutex> guard(lock_);
    // A new thread counts the calls from before its creation as seen, so the
    // call that is about to be published is one it joins, however late it
    // starts running.
    const uint64_t seen = generation_.load(std::memory_order_acquire);
    while (started_.load(std::memory_order_relaxed) < wanted) {
      try {
        std::thread([this, seen] { serve(seen); }).detach();
      } catch (const std::system_error&) {
        return;  // fewer threads than hoped; the calling thread still runs
      }
      started_.fetch_add(1, std::memory_order_release);
    }
  }

  void serve(uint64_t seen) {
    for (;;) {
      auto published = [&] { return generation_.load(std::memory_order_seq_cst) != seen; };
      if (!spinUntil(published)) {
        std::unique_lock<std::mutex> guard(lock_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        wake_.wait(guard, published);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
      seen = generation_.load(std::memory_order_acquire);
      // Counted as running before taking a seat, so the caller, which
      // closes the seats and then waits for the count to drop, cannot miss
      // a helper that is just sitting down.
      running_.fetch_add(1, std::memory_order_seq_cst);
      if (seats_.fetch_sub(1, std::memory_order_seq_cst) > 0) {
        (*job_.load(std::memory_order_relaxed))();
      }
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> guard(lock_);
        done_.notify_all();
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::atomic<int> started_{0};
  std::atomic<const std::function<void()>*> job_{nullptr};
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> seats_{0};
  std::atomic<int> running_{0};
  std::atomic<int> sleepers_{0};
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

void runItems(int64_t count, int64_t threads, const std::function<void(int64_t)>& work,
              const std::function<void(int64_t)>& announce) {
  if (count <= 0) return;
  // More threads than CPUs would only take turns on them.
  const int64_t cpus = workerCount();
  if (threads > cpus) threads = cpus;
  if (threads > count) threads = count;
  bool claimed = false;
  // One call at a time uses the pool; a nested or concurrent call runs inline.
  if (threads > 1) claimed = !poolBusy.exchange(true);
  if (!claimed) {
    for (int64_t item = 0; item < count; ++item) {
      if (announce) announce(item);
      work(item);
    }
    return;
  }

  // Items are taken in increasing order from one counter. A taker announces
  // its item once every earlier item has been announced, so announcements
  // come out in item order, each before its own item's work.
  // On separate cache lines: takers update one, announcers poll the other.
  alignas(64) std::atomic<int64_t> next{0};
  alignas(64) std::atomic<int64_t> announced{0};
  const std::function<void()> run = [&]() {
    for (;;) {
      const int64_t item = next.fetch_add(1, std::memory_order_relaxed);
      if (item >= count) return;
      if (announce) {
        // The thread ahead may have lost its CPU to another process: after
        // a short spin, give the CPU up on each look.
        for (int round = 0; announced.load(std::memory_order_acquire) != item; ++round) {
          if (round < 2000) {
            relax();
          } else {
            std::this_thread::yield();
          }
        }
        announce(item);
        announced.store(item + 1, std::memory_order_release);
      }
      work(item);
    }
  };
  sharedPool().run(static_cast<int>(threads - 1), run);
  poolBusy.store(false);
}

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

void pauseBriefly() { relax(); }

void parallelFor(int64_t count, const std::function<void(int64_t)>& work,
                 const std::function<void(int64_t)>& announce, int64_t inlineBelow) {
  runItems(count, count >= inlineBelow ? workerCount() : 1, work, announce);
}

}  // namespace ibl
