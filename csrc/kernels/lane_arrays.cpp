/*
 * Runs the lane arc cosine and atan2 over whole arrays on a chosen vector path, and decides
 * whether they may stand in for the C library's. The decision sends fixed probe inputs through the
 * same dispatchers that callers use and compares the results bit for bit with std::acos and
 * std::atan2. One mismatch in either function rejects both. A dispatcher that lacks the path
 * returns false with out unwritten, which the probe also counts as a failure.
 */
#include "kernels/lane_arrays.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace ibl {

// The array forms of the lanes, instantiated in the kernel files of each path.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
void acosArrayAvx2(const float* x, float* out, int64_t n);
void atan2ArrayAvx2(const float* y, const float* x, float* out, int64_t n);
#define LATLONG_IBL_AVX2 1
#endif
#if defined(__GNUC__) || defined(__clang__)
void acosArrayGeneric(const float* x, float* out, int64_t n);
void atan2ArrayGeneric(const float* y, const float* x, float* out, int64_t n);
#define LATLONG_IBL_GENERIC 1
#endif

namespace {

// Inputs on which a float arc cosine or atan2 other than the one the lanes
// follow is all but certain to differ somewhere: a spread over every bit
// pattern, every float near the poles, and directions all around the circle.
bool probeLaneMath(VectorPath path) {
  std::vector<float> x, y, out;
  for (uint32_t k = 0; k < 16384; ++k) {
    // The last pattern, 16383 * 262147 = 4294754301, is still below 2^32, so the steps span the
    // range without wrapping and include negative values and NaNs.
    uint32_t bits = k * 262147u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    x.push_back(f);
  }
  // The upper bound rounds to the second float above 1, so out-of-domain inputs are probed too.
  for (float f = 0.9998f; f <= 1.0000002f; f = std::nextafter(f, 2.0f)) {
    x.push_back(f);
    x.push_back(-f);
  }
  out.resize(x.size());
  if (!acosOnPath(path, x.data(), out.data(), static_cast<int64_t>(x.size()))) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    float w = std::acos(x[i]);
    // Comparing bytes tells -0 from +0; two NaNs match whatever their payload.
    if (std::memcmp(&w, &out[i], sizeof w) != 0 && !(w != w && out[i] != out[i])) return false;
  }
  x.clear();
  for (uint32_t k = 0; k < 16384; ++k) {
    float a = static_cast<float>(k) * (6.2831855f / 16384.0f);
    // Even k vary the radius, which is 0 at k = 0, 1954, 3908 and so on, giving atan2 zeros of
    // both signs.
    float r = (k & 1) ? 1.0f : static_cast<float>(k % 977) / 977.0f;
    x.push_back(std::cos(a) * r);
    y.push_back(std::sin(a) * r);
  }
  out.resize(x.size());
  if (!atan2OnPath(path, y.data(), x.data(), out.data(), static_cast<int64_t>(x.size()))) {
    return false;
  }
  for (size_t i = 0; i < x.size(); ++i) {
    float w = std::atan2(y[i], x[i]);
    if (std::memcmp(&w, &out[i], sizeof w) != 0 && !(w != w && out[i] != out[i])) return false;
  }
  return true;
}

}  // namespace

bool vectorMathMatchesLibrary() {
  // The first call fixes the answer, including a false from a failed allocation.
  static const bool matches = [] {
    VectorPath path;
    if (!vectorPath(&path) || simdSetting() == SimdSetting::kLibrary) return false;
    try {
      return probeLaneMath(path);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }();
  return matches;
}

bool acosOnPath(VectorPath path, const float* x, float* out, int64_t n) {
#if defined(LATLONG_IBL_AVX2)
  // The CPU test comes first because AVX2 instructions fault on a processor without them.
  if (path == VectorPath::kAvx2 && __builtin_cpu_supports("avx2")) {
    acosArrayAvx2(x, out, n);
    return true;
  }
#endif
#if defined(LATLONG_IBL_GENERIC)
  if (path == VectorPath::kPortable) {
    acosArrayGeneric(x, out, n);
    return true;
  }
#endif
  (void)path, (void)x, (void)out, (void)n;
  return false;
}

bool atan2OnPath(VectorPath path, const float* y, const float* x, float* out, int64_t n) {
#if defined(LATLONG_IBL_AVX2)
  if (path == VectorPath::kAvx2 && __builtin_cpu_supports("avx2")) {
    atan2ArrayAvx2(y, x, out, n);
    return true;
  }
#endif
#if defined(LATLONG_IBL_GENERIC)
  if (path == VectorPath::kPortable) {
    atan2ArrayGeneric(y, x, out, n);
    return true;
  }
#endif
  (void)path, (void)y, (void)x, (void)out, (void)n;
  return false;
}

}  // namespace ibl
