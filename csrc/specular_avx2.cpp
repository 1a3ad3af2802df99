// The specular row kernel in eight AVX2 lanes, for x86-64 CPUs that have AVX2.
// Only this file is compiled for AVX2; specular.cpp calls it after checking
// the CPU. No FMA: every multiply and add rounds on its own.
#include "specular.h"

#include <cstdint>

#include "filters.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define LATLONG_IBL_HAVE_AVX2_KERNEL 1
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace ibl {
namespace avx2 {

typedef float V __attribute__((vector_size(32)));
typedef int32_t I __attribute__((vector_size(32)));
constexpr int kLanes = 8;

inline V sqrtLanes(V x) { return (V)_mm256_sqrt_ps((__m256)x); }
inline V gatherLanes(const float* base, I index) {
  return (V)_mm256_i32gather_ps(base, (__m256i)index, 4);
}
inline bool allLanes(I mask) { return _mm256_movemask_ps((__m256)mask) == 0xff; }

#include "specular_kernel.inc"

}  // namespace avx2

void acosArrayAvx2(const float* x, float* out, int64_t n) { avx2::acosArray(x, out, n); }
void atan2ArrayAvx2(const float* y, const float* x, float* out, int64_t n) {
  avx2::atan2Array(y, x, out, n);
}

void specularSpanAvx2(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                      int32_t x0, int32_t x1) {
  avx2::spanKernel(job, y, sinTheta, cosTheta, x0, x1);
}

}  // namespace ibl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
