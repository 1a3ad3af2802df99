// The specular row kernel in four lanes of the compiler's portable vectors
// (SSE2 on x86-64, NEON on arm64), for CPUs without AVX2.
#include "kernels/specular.h"

#include <cmath>
#include <cstdint>

#include "core/ggx.h"

#if defined(__GNUC__) || defined(__clang__)

namespace ibl {
namespace generic {

// The 16 bytes hold four floats or four 32-bit integers; kLanes must change together with both
// vector sizes.
typedef float V __attribute__((vector_size(16)));
typedef int32_t I __attribute__((vector_size(16)));
constexpr int kLanes = 4;

inline V sqrtLanes(V x) {
  V r = {};
  for (int i = 0; i < kLanes; ++i) r[i] = __builtin_sqrtf(x[i]);
  return r;
}
// The unnamed flag is the wide-load hint of the AVX2 version. Here each lane reads just its three
// floats, so the last texel needs no special case.
inline void loadTexels(const float* pixels, I index, bool, V* rgb) {
  for (int c = 0; c < 3; ++c) {
    V r = {};
    for (int i = 0; i < kLanes; ++i) r[i] = pixels[index[i] + c];
    rgb[c] = r;
  }
}
// A vector comparison yields -1 in a true lane and 0 in a false one, hence the test against zero.
inline bool anyLanes(I mask) {
  for (int i = 0; i < kLanes; ++i) {
    if (mask[i] != 0) return true;
  }
  return false;
}
inline bool allLanes(I mask) {
  for (int i = 0; i < kLanes; ++i) {
    if (mask[i] == 0) return false;
  }
  return true;
}

#include "kernels/specular_kernel.inc"

}  // namespace generic

// The namespace keeps this four-lane build of the shared kernel apart from the AVX2 one; these
// wrappers export it under distinct names.
void acosArrayGeneric(const float* x, float* out, int64_t n) { generic::acosArray(x, out, n); }
void atan2ArrayGeneric(const float* y, const float* x, float* out, int64_t n) {
  generic::atan2Array(y, x, out, n);
}

void specularSpanGeneric(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                         int32_t x0, int32_t x1) {
  generic::spanKernel(job, y, sinTheta, cosTheta, x0, x1);
}

}  // namespace ibl

#endif
