#include "specular.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters.h"

namespace ibl {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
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

TangentFrame tangentFrame(Vec3 n) {
  // The frame part of importanceSampleGgx, operation for operation.
  Vec3 up = std::fabs(n.z) < 0.9999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  Vec3 t{up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x};
  float len = std::sqrt((t.y * t.y + t.x * t.x) + t.z * t.z);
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
      float d = ((h.y * n.y + h.x * n.x) + h.z * n.z) * 2.0f;
      Vec3 l{h.x * d - n.x, h.y * d - n.y, h.z * d - n.z};
      float nDotL = (n.y * l.y + n.x * l.x) + n.z * l.z;
      float w = nDotL < 0.0f ? 0.0f : nDotL;
      if (job.skipZeroWeights && w == 0.0f && l.x == l.x && l.y == l.y && l.z == l.z) {
        continue;
      }
      Rgb rad = map.EquirectMap::sampleDirection(l.x, l.y, l.z);
      accR = accR + rad.r * w;
      accG = accG + rad.g * w;
      accB = accB + rad.b * w;
      total = total + w;
    }
    float* out = job.output + (static_cast<int64_t>(y) * job.width + x) * 3;
    out[0] = accR / total;
    out[1] = accG / total;
    out[2] = accB / total;
  }
}

using SpanFunction = void (*)(const SpecularJob&, int32_t, float, float, int32_t, int32_t);

SpanFunction chooseSpanFunction() {
  // LATLONG_IBL_SIMD=generic|scalar narrows the choice, for testing the
  // narrower paths on a wider CPU.
  const char* narrow = std::getenv("LATLONG_IBL_SIMD");
  std::string choice = narrow ? narrow : "";
  if (choice == "scalar") return specularSpanScalar;
#if defined(LATLONG_IBL_AVX2)
  __builtin_cpu_init();
  if (choice != "generic" && __builtin_cpu_supports("avx2")) return specularSpanAvx2;
#endif
#if defined(LATLONG_IBL_GENERIC)
  return specularSpanGeneric;
#else
  return specularSpanScalar;
#endif
}

}  // namespace

void specularRowSpan(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                     int32_t x0, int32_t x1) {
  static const SpanFunction span = chooseSpanFunction();
  span(job, y, sinTheta, cosTheta, x0, x1);
}

bool acosOnPath(VectorPath path, const float* x, float* out, int64_t n) {
#if defined(LATLONG_IBL_AVX2)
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
  if (bytes <= 0) return false;
  uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  uintptr_t n = static_cast<uintptr_t>(bytes);
  return pa < pb + n && pb < pa + n;
}

}  // namespace ibl
