// The specular row kernel in eight AVX2 lanes, for x86-64 CPUs that have AVX2.
// Only this file is compiled for AVX2; specular.cpp and lane_arrays.cpp call
// it after checking the CPU. No FMA: every multiply and add rounds on its own.
#include "kernels/specular.h"

#include <cmath>
#include <cstdint>

#include "core/ggx.h"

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
inline bool allLanes(I mask) { return _mm256_movemask_ps((__m256)mask) == 0xff; }
inline bool anyLanes(I mask) { return _mm256_movemask_ps((__m256)mask) != 0; }

// The r, g, b of the texel at float index `index` of every lane. With `wide`
// (no lane at the last texel) each texel comes in one 16-byte load that also
// takes the next float, and a transpose sorts the channels; otherwise by
// gathers.
inline void loadTexels(const float* pixels, I index, bool wide, V* rgb) {
  if (!wide) {
    for (int c = 0; c < 3; ++c) rgb[c] = (V)_mm256_i32gather_ps(pixels + c, (__m256i)index, 4);
    return;
  }
  alignas(32) int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), (__m256i)index);
  __m256 t0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(pixels + at[0])),
                                   _mm_loadu_ps(pixels + at[4]), 1);
  __m256 t1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(pixels + at[1])),
                                   _mm_loadu_ps(pixels + at[5]), 1);
  __m256 t2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(pixels + at[2])),
                                   _mm_loadu_ps(pixels + at[6]), 1);
  __m256 t3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(pixels + at[3])),
                                   _mm_loadu_ps(pixels + at[7]), 1);
  __m256 u0 = _mm256_unpacklo_ps(t0, t1);  // r0 r1 g0 g1 | r4 r5 g4 g5
  __m256 u1 = _mm256_unpackhi_ps(t0, t1);  // b0 b1 .. .. | b4 b5 .. ..
  __m256 u2 = _mm256_unpacklo_ps(t2, t3);  // r2 r3 g2 g3 | r6 r7 g6 g7
  __m256 u3 = _mm256_unpackhi_ps(t2, t3);  // b2 b3 .. .. | b6 b7 .. ..
  rgb[0] = (V)_mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0));
  rgb[1] = (V)_mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2));
  rgb[2] = (V)_mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0));
}

#include "kernels/specular_kernel.inc"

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
