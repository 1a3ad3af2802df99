/*
 * Picks the specular row kernel once per process and sends each row span to it. The choice also
 * records the kernel's vector path, which vectorMathMatchesLibrary uses to compare that path's own
 * arc cosine and atan2 with the C library's. The scalar kernel here spells out the per-sample
 * arithmetic, while the AVX2 and portable ones are only declared and are reached through a
 * function pointer or the array wrappers.
 */
#include "specular.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filters.h"

namespace ibl {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Declared by hand, so the signatures must match the definitions in specular_avx2.cpp. That file
// is guarded by the same condition, so whenever LATLONG_IBL_AVX2 is defined the functions exist to
// link against.
void specularSpanAvx2(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                      int32_t x0, int32_t x1);
void acosArrayAvx2(const float* x, float* out, int64_t n);
void atan2ArrayAvx2(const float* y, const float* x, float* out, int64_t n);
#define LATLONG_IBL_AVX2 1
#endif
#if defined(__GNUC__) || defined(__clang__)
void specularSpanGeneric(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                         int32_t x0, int32_t x1);
void acosArrayGeneric(const float* x, float* out, int64_t n);
void atan2ArrayGeneric(const float* y, const float* x, float* out, int64_t n);
#define LATLONG_IBL_GENERIC 1
#endif

// Crosses a helper axis with n to get t, then n with t to get b. The helper switches from z to x
// when n is nearly along z, where the first cross product would vanish. For n = (0, 0, 1) the
// helper is (1, 0, 0), giving t = (0, -1, 0) and b = (1, 0, 0).
TangentFrame tangentFrame(Vec3 n) {
  // The frame part of importanceSampleGgx, operation for operation.
  Vec3 up = std::fabs(n.z) < 0.9999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  Vec3 t{up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x};
  // The order of the additions affects rounding, so regrouping them can change the last bits of
  // the result.
  float len = std::sqrt((t.y * t.y + t.x * t.x) + t.z * t.z);
  // A degenerate normal such as (0, 0, 0) gets a zero frame instead of a division by zero.
  if (static_cast<double>(len) < 1e-6) {
    t = Vec3{0.0f, 0.0f, 0.0f};
  } else {
    t = Vec3{t.x / len, t.y / len, t.z / len};
  }
  Vec3 b{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
  return TangentFrame{t, b};
}

namespace {

// One texel at a time with scalar library calls: the path for compilers
// without vector extensions.
void specularSpanScalar(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                        int32_t x0, int32_t x1) {
  EquirectMap map(const_cast<float*>(job.pixels), job.width, job.height);
  for (int32_t x = x0; x < x1; ++x) {
    Vec3 n{job.cosPhi[x] * sinTheta, cosTheta, job.sinPhi[x] * sinTheta};
    TangentFrame f = tangentFrame(n);
    float accR = 0.0f, accG = 0.0f, accB = 0.0f, total = 0.0f;
    for (int32_t i = 0; i < kGgxSampleCount; ++i) {
      float hx = job.halfX[i], hy = job.halfY[i], hz = job.halfZ[i];
      Vec3 h{(f.t.x * hx + f.b.x * hy) + n.x * hz, (f.t.y * hx + f.b.y * hy) + n.y * hz,
             (f.t.z * hx + f.b.z * hy) + n.z * hz};
      // Reflects n about h: l = 2(h.n)h - n, so the normal doubles as the view direction.
      float d = ((h.y * n.y + h.x * n.x) + h.z * n.z) * 2.0f;
      Vec3 l{h.x * d - n.x, h.y * d - n.y, h.z * d - n.z};
      float nDotL = (n.y * l.y + n.x * l.x) + n.z * l.z;
      // A NaN fails the comparison and stays NaN in w, so it reaches the sums instead of turning
      // into zero.
      float w = nDotL < 0.0f ? 0.0f : nDotL;
      // Each self-comparison is false only for NaN, which keeps a direction with a NaN component
      // from being skipped.
      if (job.skipZeroWeights && w == 0.0f && l.x == l.x && l.y == l.y && l.z == l.z) {
        continue;
      }
      Rgb rad = map.EquirectMap::sampleDirection(l.x, l.y, l.z);
      accR = accR + rad.r * w;
      accG = accG + rad.g * w;
      accB = accB + rad.b * w;
      total = total + w;
    }
    // Three floats per texel; the index is widened to 64 bits before the multiplication so that it
    // cannot overflow int32.
    float* out = job.output + (static_cast<int64_t>(y) * job.width + x) * 3;
    out[0] = accR / total;
    out[1] = accG / total;
    out[2] = accB / total;
  }
}

using SpanFunction = void (*)(const SpecularJob&, int32_t, float, float, int32_t, int32_t);

// When hasLanes is false, path is only a filler and must not be used; vectorMathMatchesLibrary
// checks hasLanes first.
struct KernelChoice {
  SpanFunction span;
  bool hasLanes;  // a vector kernel, with lane math of its own
  VectorPath path;
  bool laneMathAllowed;
};

KernelChoice chooseKernel() {
  // LATLONG_IBL_SIMD narrows the choice, for testing the narrower paths on a
  // wider CPU: "generic" (portable vectors), "scalar" (no vectors) or
  // "library" (widest vectors, arc cosine and atan2 from the C library).
  const char* narrow = std::getenv("LATLONG_IBL_SIMD");
  std::string choice = narrow ? narrow : "";
  if (choice == "scalar") return KernelChoice{specularSpanScalar, false, VectorPath::kPortable, false};
  bool laneMathAllowed = choice != "library";
#if defined(LATLONG_IBL_AVX2)
  __builtin_cpu_init();
  if (choice != "generic" && __builtin_cpu_supports("avx2")) {
    return KernelChoice{specularSpanAvx2, true, VectorPath::kAvx2, laneMathAllowed};
  }
#endif
#if defined(LATLONG_IBL_GENERIC)
  return KernelChoice{specularSpanGeneric, true, VectorPath::kPortable, laneMathAllowed};
#else
  return KernelChoice{specularSpanScalar, false, VectorPath::kPortable, false};
#endif
}

// The function-local static is initialised once, even with several threads calling, so later
// changes to the environment have no effect here.
const KernelChoice& kernel() {
  static const KernelChoice choice = chooseKernel();
  return choice;
}

// Inputs on which a float arc cosine or atan2 other than the one the lanes
// follow is all but certain to differ somewhere: a spread over every bit
// pattern, every float near the poles, and directions all around the circle.
bool probeLaneMath(VectorPath path) {
  std::vector<float> x, y, out;
  for (uint32_t k = 0; k < 16384; ++k) {
    // The largest product, 16383 * 262147 = 4294754301, stays just under 2^32, so the patterns
    // climb through the whole range without wrapping and include NaNs, infinities and both signs.
    uint32_t bits = k * 262147u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    x.push_back(f);
  }
  // The walk goes slightly past 1 so that arguments outside the domain, where arc cosine is NaN,
  // are compared too.
  for (float f = 0.9998f; f <= 1.0000002f; f = std::nextafter(f, 2.0f)) {
    x.push_back(f);
    x.push_back(-f);
  }
  out.resize(x.size());
  if (!acosOnPath(path, x.data(), out.data(), static_cast<int64_t>(x.size()))) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    float w = std::acos(x[i]);
    // Comparing bytes tells -0 from +0, which == would not; two NaNs count as equal whatever their
    // payload.
    if (std::memcmp(&w, &out[i], sizeof w) != 0 && !(w != w && out[i] != out[i])) return false;
  }
  x.clear();
  for (uint32_t k = 0; k < 16384; ++k) {
    float a = static_cast<float>(k) * (6.2831855f / 16384.0f);
    // Odd k stays on the unit circle and even k shrinks the radius, down to 0 when 977 divides k.
    // At k = 7816 the angle is about 2.997, so x is -0 and y is +0, a signed-zero case of atan2.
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
  // Running out of memory during the probe counts as a mismatch, and that answer then holds for
  // the rest of the process.
  static const bool matches = [] {
    if (!kernel().hasLanes || !kernel().laneMathAllowed) return false;
    try {
      return probeLaneMath(kernel().path);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }();
  return matches;
}

void specularRowSpan(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                     int32_t x0, int32_t x1) {
  kernel().span(job, y, sinTheta, cosTheta, x0, x1);
}

bool acosOnPath(VectorPath path, const float* x, float* out, int64_t n) {
#if defined(LATLONG_IBL_AVX2)
  // The path comes from the caller, so the CPU is checked again here; AVX2 instructions would
  // fault on a CPU without them.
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

bool rangesOverlap(const void* a, const void* b, int64_t bytes) {
  // Without this exit a negative length would become a huge unsigned one below.
  if (bytes <= 0) return false;
  uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  uintptr_t n = static_cast<uintptr_t>(bytes);
  // Ranges that merely touch do not overlap: starts 0 and 12 with 12 bytes fail the second test,
  // 12 < 12.
  return pa < pb + n && pb < pa + n;
}

}  // namespace ibl
