// The lane arc cosine and atan2 (kernels/lane_math.h, through
// kernels/lane_arrays.h) against the C library, bit for bit (any NaN equal
// to any NaN), on each vector path this CPU can run.
// By default a spread of inputs; with LATLONG_IBL_EXHAUSTIVE=1 every 32-bit
// float for the arc cosine and for atan2(y, 1), and 2^32 random pairs for
// atan2 (about three minutes on 15 cores).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernels/lane_arrays.h"

namespace {

using ibl::VectorPath;

// memcpy copies the representation without breaking the aliasing rules, as reading the float
// through an integer pointer would.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float floatOf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Comparing bits keeps +0 and -0 apart, which == would not. NaN is the one value unequal to
// itself, so any two NaNs match whatever their payload or sign.
bool sameValue(float a, float b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }

bool exhaustive() {
  const char* v = std::getenv("LATLONG_IBL_EXHAUSTIVE");
  return v != nullptr && std::string(v) == "1";
}

// Runs body(begin, end) over [0, count) split across the CPUs.
template <class Body>
void splitOverThreads(uint64_t count, Body body) {
  unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which would divide by zero below.
  if (threads == 0) threads = 1;
  std::vector<std::thread> pool;
  // Rounding up covers the remainder: 10 items on 4 threads give a step of 3 and the ranges 0-3,
  // 3-6, 6-9 and 9-10.
  uint64_t step = (count + threads - 1) / threads;
  for (unsigned t = 0; t < threads; ++t) {
    uint64_t begin = t * step, end = begin + step < count ? begin + step : count;
    // With 5 items on 4 threads the step is 2 and the last range would begin at 6, past its end,
    // so no thread starts for it. The lambda copies begin and end because they go out of scope
    // before the thread may run; body is copied too, but what it captured by reference is shared.
    if (begin < end) pool.emplace_back([=] { body(begin, end); });
  }
  // Joining before the return keeps the caller's locals alive for as long as the threads use them.
  for (std::thread& th : pool) th.join();
}

struct Mismatches {
  // The text in first has meaning only when count is above 0.
  uint64_t count = 0;
  std::string first;
};

// Compares acos over the inputs; returns the mismatches.
Mismatches checkAcos(VectorPath path, const std::vector<float>& x) {
  std::vector<float> got(x.size());
  EXPECT_TRUE(ibl::acosOnPath(path, x.data(), got.data(), static_cast<int64_t>(x.size())));
  Mismatches m;
  for (size_t i = 0; i < x.size(); ++i) {
    float want = std::acos(x[i]);
    if (!sameValue(got[i], want)) {
      // The increment returns the old count, so only the first mismatch is formatted. %a prints
      // floats in hexadecimal, which shows the exact bits where decimal digits could look equal.
      if (m.count++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "acos(%a): lanes %a, library %a", x[i], got[i], want);
        m.first = text;
      }
    }
  }
  return m;
}

// y and x must have the same length, since x alone sets the number of pairs. The order is that of
// std::atan2, y first.
Mismatches checkAtan2(VectorPath path, const std::vector<float>& y, const std::vector<float>& x) {
  std::vector<float> got(x.size());
  EXPECT_TRUE(
      ibl::atan2OnPath(path, y.data(), x.data(), got.data(), static_cast<int64_t>(x.size())));
  Mismatches m;
  for (size_t i = 0; i < x.size(); ++i) {
    float want = std::atan2(y[i], x[i]);
    if (!sameValue(got[i], want)) {
      if (m.count++ == 0) {
        char text[200];
        std::snprintf(text, sizeof text, "atan2(%a, %a): lanes %a, library %a", y[i], x[i], got[i],
                      want);
        m.first = text;
      }
    }
  }
  return m;
}

// Values at every branch threshold of the two routines and their neighbours,
// every power of two, zeros, denormals, infinities and NaN.
std::vector<float> specialValues() {
  std::vector<float> s = {0.0f, INFINITY, NAN, 1.0f, FLT_MAX, FLT_MIN, floatOf(1),
                          floatOf(0x007fffff), 1e-30f, 0.5f};
  // 2^-149 is the smallest denormal and 2^127 the largest power of two in a float.
  for (int e = -149; e <= 127; ++e) s.push_back(std::ldexp(1.0f, e));
  for (float t : {0.4375f, 0.6875f, 1.1875f, 2.4375f, 0x1p25f, 0x1p-29f, 0x1p-26f, 0.5f, 1.0f}) {
    // Neighbouring floats of one sign have consecutive bit patterns: 1.0f is 0x3f800000, and d =
    // -1 gives 0x3f7fffff, the largest float below 1. A negative d wraps in unsigned arithmetic
    // and still lands there.
    for (int d = -3; d <= 3; ++d) s.push_back(floatOf(bitsOf(t) + d));
  }
  // The count is taken before the negatives are appended; testing s.size() in the loop would chase
  // its own growth.
  size_t n = s.size();
  for (size_t i = 0; i < n; ++i) s.push_back(-s[i]);
  return s;
}

class LaneMath : public ::testing::TestWithParam<VectorPath> {
 protected:
  void SetUp() override {
    float probe = 0.5f, out = 0.0f;
    // A one-element call finds out whether the path can run. Skipping in SetUp keeps the test body
    // from running, where a refused path would be reported as a failure.
    if (!ibl::acosOnPath(GetParam(), &probe, &out, 1)) GTEST_SKIP() << "path not available here";
  }
};

TEST_P(LaneMath, ArcCosineEqualsTheLibrary) {
  const VectorPath path = GetParam();
  // An odd stride keeps changing the low mantissa bits from sample to sample, and it still visits
  // both signs and every exponent.
  const uint64_t stride = exhaustive() ? 1 : 4093;
  std::vector<Mismatches> found(1);
  std::mutex lock;
  // The + 1 includes the rest of the division: with stride 4093 the last index is 1049344, or bit
  // pattern 4294964992. With stride 1 the extra index is 2^32 itself, which the check in the loop
  // drops.
  splitOverThreads((1ull << 32) / stride + 1, [&](uint64_t begin, uint64_t end) {
    std::vector<float> x;
    for (uint64_t k = begin; k < end; ++k) {
      uint64_t u = k * stride;
      if (u > 0xffffffffull) break;
      x.push_back(floatOf(static_cast<uint32_t>(u)));
      // Batches of 65536 bound the memory of each thread and take the lock once per batch instead
      // of once per value.
      if (x.size() == (1u << 16)) {
        Mismatches m = checkAcos(path, x);
        std::lock_guard<std::mutex> guard(lock);
        // The text must be stored before the count is raised, because a zero count is what marks
        // it as unset.
        if (m.count && found[0].count == 0) found[0].first = m.first;
        found[0].count += m.count;
        x.clear();
      }
    }
    // The last batch is usually partly full and needs its own check.
    if (!x.empty()) {
      Mismatches m = checkAcos(path, x);
      std::lock_guard<std::mutex> guard(lock);
      if (m.count && found[0].count == 0) found[0].first = m.first;
      found[0].count += m.count;
    }
  });
  // Every float near the ends, where reflected directions land most.
  std::vector<float> ends;
  // The loop goes a little beyond 1, so it also compares inputs whose arc cosine is NaN.
  for (float f = 0.999f; f <= 1.0000002f; f = std::nextafter(f, 2.0f)) {
    ends.push_back(f);
    ends.push_back(-f);
  }
  std::vector<float> special = specialValues();
  ends.insert(ends.end(), special.begin(), special.end());
  Mismatches m = checkAcos(path, ends);
  EXPECT_EQ(found[0].count, 0u) << found[0].first;
  EXPECT_EQ(m.count, 0u) << m.first;
}

TEST_P(LaneMath, Atan2EqualsTheLibrary) {
  const VectorPath path = GetParam();
  // Every pair of special values.
  std::vector<float> special = specialValues();
  std::vector<float> y, x;
  // The list holds 350 values and their negatives, so this makes 700 * 700 = 490000 pairs, in all
  // sign combinations and with zero, infinity and NaN on either side.
  for (float a : special) {
    for (float b : special) {
      y.push_back(a);
      x.push_back(b);
    }
  }
  Mismatches grid = checkAtan2(path, y, x);
  EXPECT_EQ(grid.count, 0u) << grid.first;

  // Random pairs: raw bit patterns, near-unit vectors, ratios at the
  // reduction thresholds, exponent gaps near 2^60, and x = 1 (a separate
  // branch of the library).
  const uint64_t pairs = exhaustive() ? (1ull << 32) : (1ull << 21);
  std::mutex lock;
  Mismatches total;
  // The unit of work is a block of 65536 pairs: 32 blocks by default, 65536 when exhaustive.
  splitOverThreads(pairs / (1u << 16), [&](uint64_t begin, uint64_t end) {
    // The seed comes from the start of the range, so runs repeat on one machine, but another
    // number of threads splits the blocks differently and draws other pairs.
    std::mt19937_64 rng(begin * 7919 + 17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(0.0f, 6.2831855f);
    std::vector<float> ys(1u << 16), xs(1u << 16);
    for (uint64_t block = begin; block < end; ++block) {
      for (size_t i = 0; i < ys.size(); ++i) {
        uint64_t r = rng();
        // Consecutive elements get different kinds of input, so the lanes of one vector take
        // different branches at the same time.
        switch ((block + i) % 5) {
          case 0:
            ys[i] = floatOf(static_cast<uint32_t>(r));
            xs[i] = floatOf(static_cast<uint32_t>(r >> 32));
            break;
          case 1: {
            float a = angle(rng);
            // Half of the vectors get a random length and sign; the others have length 1 off by -2
            // to 2 steps of 2^-23, like normalised vectors after rounding.
            float s = (r & 8) ? unit(rng) : 1.0f + static_cast<float>(static_cast<int>(r % 5) - 2) * 0x1p-23f;
            xs[i] = std::cos(a) * s;
            ys[i] = std::sin(a) * s;
            break;
          }
          case 2: {
            static const float kThresholds[] = {0.4375f, 0.6875f, 1.1875f, 2.4375f, 0x1p25f,
                                                0x1p-29f};
            // The threshold is moved by -4 to 4 neighbouring floats. Since y is t * b and x is b,
            // apart from signs, their ratio falls on either side of the threshold.
            float t = floatOf(bitsOf(kThresholds[r % 6]) + static_cast<int>((r >> 8) % 9) - 4);
            float b = unit(rng);
            ys[i] = t * b * ((r >> 21 & 1) ? -1.0f : 1.0f);
            xs[i] = b * ((r >> 22 & 1) ? -1.0f : 1.0f);
            break;
          }
          case 3: {
            // The exponent shift is 56 to 64 or -64 to -56, around the gap of 60; the swap below
            // puts the shifted value in x as well.
            int e = static_cast<int>((r >> 8) % 9) - 4 + ((r >> 16 & 1) ? 60 : -60);
            ys[i] = std::ldexp(unit(rng), e);
            xs[i] = unit(rng);
            if (r >> 40 & 1) std::swap(xs[i], ys[i]);
            break;
          }
          default:
            ys[i] = floatOf(static_cast<uint32_t>(r));
            xs[i] = 1.0f;
            break;
        }
      }
      Mismatches m = checkAtan2(path, ys, xs);
      std::lock_guard<std::mutex> guard(lock);
      if (m.count && total.count == 0) total.first = m.first;
      total.count += m.count;
    }
  });
  EXPECT_EQ(total.count, 0u) << total.first;

  // x = 1 is a branch of its own in the library: every y, when exhaustive.
  if (exhaustive()) {
    Mismatches unitX;
    splitOverThreads(1ull << 16, [&](uint64_t begin, uint64_t end) {
      std::vector<float> ys(1u << 16), xs(1u << 16, 1.0f);
      for (uint64_t block = begin; block < end; ++block) {
        // The block number gives the high 16 bits and i the low 16, so the 65536 blocks together
        // visit each bit pattern once.
        for (uint32_t i = 0; i < (1u << 16); ++i) ys[i] = floatOf(static_cast<uint32_t>(block << 16 | i));
        Mismatches m = checkAtan2(path, ys, xs);
        std::lock_guard<std::mutex> guard(lock);
        if (m.count && unitX.count == 0) unitX.first = m.first;
        unitX.count += m.count;
      }
    });
    EXPECT_EQ(unitX.count, 0u) << unitX.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LaneMath,
                         ::testing::Values(VectorPath::kAvx2, VectorPath::kPortable),
                         [](const ::testing::TestParamInfo<VectorPath>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names.
                           return std::string(info.param == VectorPath::kAvx2 ? "Avx2"
                                                                              : "Portable");
                         });

}  // namespace
