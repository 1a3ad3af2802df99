// The worker pool: every item runs once, on the thread counts asked for,
// announcements come in item order and before their item, over many calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/parallel.h"

namespace {

struct Record {
  std::mutex lock;
  std::vector<int64_t> announced;
  std::vector<int> runs;
  std::vector<int64_t> announcedBeforeWork;
  bool order = true;
};

// parallelFor over `count` items, each run and each announcement recorded.
void recordedParallelFor(Record& r, int64_t count) {
  r.runs.assign(count, 0);
  ibl::parallelFor(
      count,
      [&](int64_t item) {
        std::lock_guard<std::mutex> guard(r.lock);
        if (static_cast<int64_t>(r.announced.size()) <= item) r.order = false;
        ++r.runs[item];
      },
      [&](int64_t item) {
        std::lock_guard<std::mutex> guard(r.lock);
        r.announced.push_back(item);
      });
}

// Whether every item ran once, announced in order and before its work.
bool recordIsGood(const Record& r, int64_t count) {
  bool good = r.order && static_cast<int64_t>(r.announced.size()) == count;
  for (int64_t i = 0; good && i < count; ++i) good = r.announced[i] == i && r.runs[i] == 1;
  return good;
}

void checkRecord(const Record& r, int64_t count) {
  ASSERT_EQ(static_cast<int64_t>(r.announced.size()), count);
  for (int64_t i = 0; i < count; ++i) {
    EXPECT_EQ(r.announced[i], i) << "announcement " << i;
    EXPECT_EQ(r.runs[i], 1) << "item " << i;
  }
  EXPECT_TRUE(r.order) << "an item started before its announcement";
}

TEST(ParallelTest, EveryItemOnceAnnouncedInOrderOverManyCalls) {
  // Calls back to back, of sizes below, at and above the pool's size, so
  // late helpers of one call meet the next call.
  for (int call = 0; call < 300; ++call) {
    const int64_t count = 1 + (call * 7) % 61;
    Record r;
    recordedParallelFor(r, count);
    checkRecord(r, count);
  }
}

TEST(ParallelTest, RowsSplitOverThreadsRunOnceInOrder) {
  for (int threads : {1, 2, 5, 64}) {
    for (int64_t count : {int64_t{1}, int64_t{3}, int64_t{40}, int64_t{257}}) {
      Record r;
      r.runs.assign(count, 0);
      ibl::runItems(
          count, threads,
          [&](int64_t row) {
            std::lock_guard<std::mutex> guard(r.lock);
            if (static_cast<int64_t>(r.announced.size()) <= row) r.order = false;
            ++r.runs[row];
          },
          [&](int64_t row) {
            std::lock_guard<std::mutex> guard(r.lock);
            r.announced.push_back(row);
          });
      checkRecord(r, count);
    }
  }
}

TEST(ParallelTest, NestedCallRunsInline) {
  std::atomic<int64_t> inner{0};
  std::atomic<int64_t> outer{0};
  ibl::parallelFor(16, [&](int64_t) {
    ++outer;
    ibl::parallelFor(8, [&](int64_t) { ++inner; });
  });
  EXPECT_EQ(outer.load(), 16);
  EXPECT_EQ(inner.load(), 16 * 8);
}

// CTest runs each test in a process of its own, so this is the first call
// the pool sees: threads it creates for the call must join the call itself.
// Item 0 waits (up to two seconds) for item 1 to start, which only another
// thread can do.
TEST(ParallelTest, FirstCallOfAProcessUsesItsNewThreads) {
  if (ibl::workerCount() < 2) GTEST_SKIP() << "one CPU";
  std::atomic<bool> secondStarted{false};
  std::mutex lock;
  std::set<std::thread::id> threads;
  ibl::runItems(
      2, 2,
      [&](int64_t item) {
        {
          std::lock_guard<std::mutex> guard(lock);
          threads.insert(std::this_thread::get_id());
        }
        if (item == 1) {
          secondStarted = true;
          return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!secondStarted && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
      },
      nullptr);
  EXPECT_TRUE(secondStarted.load());
  EXPECT_EQ(threads.size(), 2u) << "the call ran on one thread";
}

// Calls from several threads at once, as the event loop's threads make them:
// each call still runs every item once, announced in order, whichever
// threads serve it.
TEST(ParallelTest, CallsFromSeveralThreadsAtOnceEachRunEveryItemOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int call = 0; call < 100; ++call) {
        const int64_t count = 1 + (call * 13 + t * 5) % 97;
        Record r;
        recordedParallelFor(r, count);
        // gtest's fatal assertions belong on the test's own thread.
        if (!recordIsGood(r, count)) ++failures;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
}

// A call made while another thread's call holds every pool thread starts on
// its own thread, and the pool's threads join it once the first call is
// done, instead of leaving it to finish alone.
TEST(ParallelTest, LaterCallGainsThePoolsThreadsWhenTheEarlierOneEnds) {
  if (ibl::workerCount() < 2) GTEST_SKIP() << "one CPU";
  using Clock = std::chrono::steady_clock;
  const auto busy = [](std::chrono::microseconds span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
    }
  };
  std::atomic<bool> firstStarted{false};
  std::thread first([&] {
    ibl::parallelFor(4 * ibl::workerCount(), [&](int64_t) {
      firstStarted = true;
      busy(std::chrono::milliseconds(2));
    });
  });
  while (!firstStarted) std::this_thread::yield();
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int64_t> items{0};
  ibl::parallelFor(400, [&](int64_t) {
    {
      std::lock_guard<std::mutex> guard(lock);
      threads.insert(std::this_thread::get_id());
    }
    ++items;
    busy(std::chrono::microseconds(500));
  });
  first.join();
  EXPECT_EQ(items.load(), 400);
  EXPECT_GT(threads.size(), 1u) << "the later call ran on its calling thread alone";
}

}  // namespace
