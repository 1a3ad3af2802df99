/*
 * Computes a span of one output row, each texel being the weighted mean of map lookups around its
 * normal, through one of up to three kernels with the same signature. The kernel is picked on the
 * first call, from what the compiler supports and the vector path found at run time, and later
 * calls reuse the stored pointer. The scalar loop is the fallback.
 */
#include "kernels/specular.h"

#include <cmath>
#include <cstdint>

#include "core/ggx.h"
#include "runtime/simd.h"

namespace ibl {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
void specularSpanAvx2(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                      int32_t x0, int32_t x1);
#define LATLONG_IBL_AVX2 1
#endif
#if defined(__GNUC__) || defined(__clang__)
void specularSpanGeneric(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                         int32_t x0, int32_t x1);
#define LATLONG_IBL_GENERIC 1
#endif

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
      // The view direction equals n, so l = 2 (n.h) h - n. Keep the grouping of these sums: float
      // addition is not associative, and another order can change the last bits.
      float d = ((h.y * n.y + h.x * n.x) + h.z * n.z) * 2.0f;
      Vec3 l{h.x * d - n.x, h.y * d - n.y, h.z * d - n.z};
      float nDotL = (n.y * l.y + n.x * l.x) + n.z * l.z;
      float w = nDotL < 0.0f ? 0.0f : nDotL;
      // Without the flag a zero weight still needs its lookup, because zero times an infinite or
      // NaN texel is NaN and must reach the sums.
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


SpanFunction chooseKernel() {
  VectorPath path;
  if (!vectorPath(&path)) return specularSpanScalar;
#if defined(LATLONG_IBL_AVX2)
  if (path == VectorPath::kAvx2) return specularSpanAvx2;
#endif
#if defined(LATLONG_IBL_GENERIC)
  return specularSpanGeneric;
#else
  return specularSpanScalar;
#endif
}

SpanFunction kernel() {
  // Initialised once even when several threads arrive together, so all rows use the same kernel.
  static const SpanFunction span = chooseKernel();
  return span;
}

}  // namespace

void specularRowSpan(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                     int32_t x0, int32_t x1) {
  kernel()(job, y, sinTheta, cosTheta, x0, x1);
}

}  // namespace ibl
