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

#include "runtime/resident.h"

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

// True on the pool's own threads, and on a calling thread while it runs its
// share of a call: a call made there is nested and runs inline.
thread_local bool insidePoolCall = false;

// Worker threads started on first use and kept for the life of the process,
// so a call pays for waking them, not for creating them. The pool is never
// destroyed: its threads sleep on a condition variable until the process
// ends. A forked child starts a pool of its own.
//
// Calls from different threads (two lighting calls on the event loop's
// threads, say) share the pool: each is published in a seat table of its
// own, and a thread that finishes its part of one call looks for another
// call with a free seat before it goes idle. A call that arrives while the
// pool is busy starts at once on its calling thread and gains helpers as
// the earlier call's threads come free.
class ThreadPool {
 public:
  // Runs job() on the calling thread and on up to `helpers` pool threads;
  // returns when every one of them that started job() has returned from it.
  // job() must return only when no work is left for anyone: a helper that
  // comes after the caller's job() has returned is not seated, so a thread
  // the scheduler runs late does not hold up the call. Returns false, having
  // run nothing, when every seat table is in use.
  bool run(int helpers, const std::function<void()>& job) {
    Call* call = claim();
    if (call == nullptr) return false;
    grow(helpers);
    const int available = started_.load(std::memory_order_acquire);
    if (helpers > available) helpers = available;
    call->job.store(&job, std::memory_order_relaxed);
    call->order.store(published_.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
    call->seats.store(helpers, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      // Taking the lock orders this wake after a sleeper's last look.
      std::lock_guard<std::mutex> guard(lock_);
      wake_.notify_all();
    }
    insidePoolCall = true;
    job();
    insidePoolCall = false;
    call->seats.exchange(0, std::memory_order_seq_cst);
    auto finished = [&] { return call->running.load(std::memory_order_acquire) == 0; };
    if (!spinUntil(finished)) {
      std::unique_lock<std::mutex> guard(lock_);
      done_.wait(guard, finished);
    }
    call->used.store(false, std::memory_order_release);
    return true;
  }

 private:
  // One published call: its job, the seats left for helpers, and how many
  // helpers are in it or about to sit down.
  struct Call {
    std::atomic<bool> used{false};
    std::atomic<const std::function<void()>*> job{nullptr};
    std::atomic<uint64_t> order{0};  // calls published before it have lower numbers
    std::atomic<int> seats{0};
    std::atomic<int> running{0};
  };
  static constexpr int kCalls = 8;

  Call* claim() {
    for (Call& call : calls_) {
      if (!call.used.load(std::memory_order_relaxed) && !call.used.exchange(true, std::memory_order_acquire)) return &call;
    }
    return nullptr;
  }

  void grow(int wanted) {
    // The threads run this library's code until the process ends, so the
    // library must outlive the thread environment that loaded it.
    if (started_.load(std::memory_order_relaxed) < wanted) keepResident();
    std::lock_guard<std::mutex> guard(lock_);
    // A new thread counts the calls from before its creation as seen, so the
    // call that is about to be published is one it joins, however late it
    // starts running (and it looks over every seat table when it does).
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

  // Takes a seat in the earliest published call with a free one and runs
  // its job; says whether it found one. Serving the earliest first finishes
  // calls in the order they came, as if they had queued, while the calling
  // thread of each later one already works on its own.
  bool sitIn() {
    for (;;) {
      Call* earliest = nullptr;
      uint64_t first = 0;
      for (Call& call : calls_) {
        if (call.seats.load(std::memory_order_relaxed) <= 0) continue;
        const uint64_t order = call.order.load(std::memory_order_relaxed);
        if (earliest == nullptr || order < first) {
          earliest = &call;
          first = order;
        }
      }
      if (earliest == nullptr) return false;
      Call& call = *earliest;
      // Counted as running before taking a seat, so the caller, which
      // closes the seats and then waits for the count to drop, cannot miss
      // a helper that is just sitting down.
      call.running.fetch_add(1, std::memory_order_seq_cst);
      const bool seated = call.seats.fetch_sub(1, std::memory_order_seq_cst) > 0;
      if (seated) (*call.job.load(std::memory_order_relaxed))();
      if (call.running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> guard(lock_);
        done_.notify_all();
      }
      if (seated) return true;
      // The seats went meanwhile: look again.
    }
  }

  void serve(uint64_t seen) {
    insidePoolCall = true;
    for (;;) {
      auto published = [&] { return generation_.load(std::memory_order_seq_cst) != seen; };
      if (!spinUntil(published)) {
        std::unique_lock<std::mutex> guard(lock_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        wake_.wait(guard, published);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
      // Read before looking: a call published during the look changes it,
      // and the thread looks again instead of going idle.
      do {
        seen = generation_.load(std::memory_order_acquire);
      } while (sitIn());
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::atomic<int> started_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> published_{0};
  std::atomic<int> sleepers_{0};
  Call calls_[kCalls];
};

std::mutex poolLock;
ThreadPool* pool = nullptr;
long poolProcess = 0;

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
  const auto runInline = [&] {
    for (int64_t item = 0; item < count; ++item) {
      if (announce) announce(item);
      work(item);
    }
  };
  // A call made from inside another one (by its work on a pool thread or on
  // its calling thread) runs inline.
  if (threads <= 1 || insidePoolCall) return runInline();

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
  if (!sharedPool().run(static_cast<int>(threads - 1), run)) runInline();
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
