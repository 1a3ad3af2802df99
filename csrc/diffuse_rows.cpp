#include "diffuse_rows.h"

#include <cmath>
#include <memory>
#include <new>

#include "simd_choice.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define LATLONG_IBL_X86 1
#endif

namespace ibl {

double diffuseRowWeight(int32_t i, int32_t height) {
  float theta = (static_cast<float>(i) * kPi) / static_cast<float>(height);
  return std::fabs(std::sin(static_cast<double>(theta)));
}


void diffuseRowPortable(const DiffuseInput& in, int32_t y, int32_t x0, int32_t x1, Rgb* out) {
  const int64_t width = in.width;
  for (int32_t x = x0; x < x1; ++x) {
    out[x] = diffuseTexel(in.directions[y * width + x], in.pixels, in.directions, in.width,
                          in.height, in.scale, [&](int32_t i) { return in.rowWeight[i]; });
  }
}

#if defined(LATLONG_IBL_X86)

namespace {

// kDiffuseRun output texels at a time, in groups of four double lanes. A
// lane whose dot product is not positive keeps its sums unchanged, as the
// texel loop skips that input texel. Lanes past x1 repeat the last texel and
// are not stored.
template <int kGroups, bool kFinite>
__attribute__((target("avx2"))) void diffuseRunsAvx2(const DiffuseInput& in, int32_t y,
                                                     int32_t x0, int32_t x1, Rgb* out) {
  constexpr int kLanes = 4 * kGroups;
  const int64_t width = in.width;
  const Vec3* normals = in.directions + y * width;
  for (int32_t xb = x0; xb < x1; xb += kLanes) {
    const int32_t count = x1 - xb < kLanes ? x1 - xb : kLanes;
    alignas(32) float nx[kLanes], ny[kLanes], nz[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      const Vec3 n = normals[xb + (l < count ? l : count - 1)];
      nx[l] = n.x;
      ny[l] = n.y;
      nz[l] = n.z;
    }
    // Eight lanes per float vector for the dot products.
    static_assert(kGroups % 2 == 0, "whole float vectors");
    constexpr int kHalves = kGroups / 2;
    __m256 vx[kHalves], vy[kHalves], vz[kHalves];
    for (int h = 0; h < kHalves; ++h) {
      vx[h] = _mm256_load_ps(nx + 8 * h);
      vy[h] = _mm256_load_ps(ny + 8 * h);
      vz[h] = _mm256_load_ps(nz + 8 * h);
    }
    __m256d sr[kGroups], sg[kGroups], sb[kGroups], w[kGroups];
    for (int q = 0; q < kGroups; ++q) sr[q] = sg[q] = sb[q] = w[q] = _mm256_setzero_pd();
    const __m256d zero = _mm256_setzero_pd();
    int64_t k = 0;
    for (int32_t i = 0; i < in.height; ++i) {
      const __m256d s = _mm256_set1_pd(in.rowWeight[i]);
      const Vec3* dirs = in.directions + k;
      const float* px = in.pixels + k * 3;
      for (int32_t j = 0; j < in.width; ++j) {
        const __m256 lx = _mm256_set1_ps(dirs[j].x);
        const __m256 ly = _mm256_set1_ps(dirs[j].y);
        const __m256 lz = _mm256_set1_ps(dirs[j].z);
        __m256 dot[kHalves];
        int any = 0;
        for (int h = 0; h < kHalves; ++h) {
          dot[h] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx[h], lx), _mm256_mul_ps(vy[h], ly)),
                                 _mm256_mul_ps(vz[h], lz));
          any |= _mm256_movemask_ps(_mm256_cmp_ps(dot[h], _mm256_setzero_ps(), _CMP_GT_OQ));
        }
        if (any == 0) continue;
        __m256d d[kGroups], m[kGroups];
        for (int h = 0; h < kHalves; ++h) {
          d[2 * h] = _mm256_cvtps_pd(_mm256_castps256_ps128(dot[h]));
          d[2 * h + 1] = _mm256_cvtps_pd(_mm256_extractf128_ps(dot[h], 1));
        }
        for (int q = 0; q < kGroups; ++q) {
          // d > 0 in float exactly when its widened value is > 0.
          m[q] = _mm256_cmp_pd(d[q], zero, _CMP_GT_OQ);
          // With finite texels a skipped texel can use d = +0 instead: its
          // products are then zeros, which leave the sums as they are.
          if (kFinite) d[q] = _mm256_and_pd(d[q], m[q]);
        }
        const __m256d pr = _mm256_set1_pd(static_cast<double>(px[3 * j]));
        const __m256d pg = _mm256_set1_pd(static_cast<double>(px[3 * j + 1]));
        const __m256d pb = _mm256_set1_pd(static_cast<double>(px[3 * j + 2]));
        for (int q = 0; q < kGroups; ++q) {
          const __m256d tr = _mm256_mul_pd(_mm256_mul_pd(pr, d[q]), s);
          const __m256d tg = _mm256_mul_pd(_mm256_mul_pd(pg, d[q]), s);
          const __m256d tb = _mm256_mul_pd(_mm256_mul_pd(pb, d[q]), s);
          // A skipped texel adds a zero, which leaves every sum as it is: the
          // sums start at +0, and a sum of +0 and any value is never -0.
          if (kFinite) {
            sr[q] = _mm256_add_pd(sr[q], tr);
            sg[q] = _mm256_add_pd(sg[q], tg);
            sb[q] = _mm256_add_pd(sb[q], tb);
          } else {
            sr[q] = _mm256_add_pd(sr[q], _mm256_and_pd(tr, m[q]));
            sg[q] = _mm256_add_pd(sg[q], _mm256_and_pd(tg, m[q]));
            sb[q] = _mm256_add_pd(sb[q], _mm256_and_pd(tb, m[q]));
          }
          // The weight is a float sum: add in double, round to float.
          w[q] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(w[q], _mm256_and_pd(s, m[q]))));
        }
      }
      k += width;
    }
    alignas(32) double r[kLanes], g[kLanes], b[kLanes], wt[kLanes];
    for (int q = 0; q < kGroups; ++q) {
      _mm256_store_pd(r + 4 * q, sr[q]);
      _mm256_store_pd(g + 4 * q, sg[q]);
      _mm256_store_pd(b + 4 * q, sb[q]);
      _mm256_store_pd(wt + 4 * q, w[q]);
    }
    for (int l = 0; l < count; ++l) {
      out[xb + l] = finishTexel(r[l], g[l], b[l], static_cast<float>(wt[l]), in.scale);
    }
  }
}

__attribute__((target("avx2"))) void diffuseRowAvx2(const DiffuseInput& in, int32_t y,
                                                    int32_t x0, int32_t x1, Rgb* out) {
  if (in.finite) {
    diffuseRunsAvx2<4, true>(in, y, x0, x1, out);
  } else {
    diffuseRunsAvx2<4, false>(in, y, x0, x1, out);
  }
}

}  // namespace

DiffuseRowKernel selectDiffuseRowKernel() {
  return avx2Enabled() ? diffuseRowAvx2 : diffuseRowPortable;
}

#else

DiffuseRowKernel selectDiffuseRowKernel() { return diffuseRowPortable; }

#endif

}  // namespace ibl
