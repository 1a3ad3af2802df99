#include "kernels/diffuse_rows.h"

#include <cmath>

#include "runtime/simd.h"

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

namespace {

void advanceWeightLanesPlain(float* weights, const int32_t* counts, int lanes, double s) {
  for (int l = 0; l < lanes; ++l) {
    for (int32_t n = 0; n < counts[l]; ++n) {
      weights[l] = static_cast<float>(static_cast<double>(weights[l]) + s);
    }
  }
}

}  // namespace

#if defined(LATLONG_IBL_X86)

namespace {

// Input texels per block: the block's dot products and widened texels stay
// in the first-level cache between the two sweeps over it.
constexpr int32_t kDiffuseBlock = 256;

// Which of the four 4-lane groups of an 8-lane comparison mask have a lane set.
struct GroupBits {
  uint8_t bits[256];
  GroupBits() {
    for (int m = 0; m < 256; ++m) {
      bits[m] = static_cast<uint8_t>(((m & 0x0F) != 0 ? 1 : 0) | ((m & 0xF0) != 0 ? 2 : 0));
    }
  }
};
const GroupBits kGroupBits;

// Four lanes of the weight sum after `count` more additions of s, each done
// in double and rounded to float: w = (float)((double)w + s), count times.
// Within one binade [2^e, 2^(e+1)) of w, as long as w + s stays below
// 2^(e+1), the addition in double rounds s to the same multiple of
// 2^(e-52) for every w (w is a multiple of the float spacing u = 2^(e-23)),
// and the rounding to float then adds the same multiple of u, unless that
// multiple falls exactly halfway, where ties to even depend on w. So away
// from ties and binade ends, n additions add n times the first one's
// increment, exactly. The loop takes one plain step (which also crosses
// binades and starts from zero), then jumps as far as that reasoning
// allows, until every lane has made its additions.
// Sixteen lanes in four vectors, each lane with its own count.
__attribute__((target("avx2"), noinline)) void advanceWeights(__m256d (&w)[4], __m256d (&count)[4],
                                                    double sValue) {
  if (sValue == 0.0) return;  // adding zero leaves a non-negative float as it is
  const __m256d s = _mm256_set1_pd(sValue);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000LL));
  const __m256i reciprocalBias = _mm256_set1_epi64x(0x7FE0000000000000LL);
  const __m256d two23 = _mm256_set1_pd(8388608.0);
  for (;;) {
    int pending = 0;
    for (int q = 0; q < 4; ++q) {
      __m256d active = _mm256_cmp_pd(count[q], zero, _CMP_GT_OQ);
      pending |= _mm256_movemask_pd(active);
      // One plain addition.
      const __m256d stepped = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(w[q], s)));
      __m256d v = _mm256_blendv_pd(w[q], stepped, active);
      __m256d c = _mm256_sub_pd(count[q], _mm256_and_pd(active, one));
      active = _mm256_cmp_pd(c, zero, _CMP_GT_OQ);
      // The jump. binadeStart = 2^e; its reciprocal 2^-e is formed from the
      // exponent bits, so both scalings below are exact.
      const __m256d sum = _mm256_add_pd(v, s);
      const __m256d binadeStart = _mm256_and_pd(v, exponentBits);
      const __m256d binadeEnd = _mm256_add_pd(binadeStart, binadeStart);
      const __m256d reciprocal = _mm256_castsi256_pd(
          _mm256_sub_epi64(reciprocalBias, _mm256_castpd_si256(binadeStart)));
      const __m256d next = _mm256_cvtps_pd(_mm256_cvtpd_ps(sum));
      const __m256d increment = _mm256_sub_pd(next, v);  // exact: same binade
      const __m256d roundedS = _mm256_sub_pd(sum, v);    // exact: same binade
      const __m256d inUnits = _mm256_mul_pd(_mm256_mul_pd(roundedS, reciprocal), two23);
      const __m256d tie =
          _mm256_cmp_pd(_mm256_sub_pd(inUnits, _mm256_floor_pd(inUnits)), half, _CMP_EQ_OQ);
      __m256d safe = _mm256_and_pd(active, _mm256_cmp_pd(sum, binadeEnd, _CMP_LT_OQ));
      safe = _mm256_and_pd(safe, _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
      safe = _mm256_andnot_pd(tie, safe);
      // Steps from v + k * increment stay safe while that is below
      // binadeEnd - s; an increment of zero leaves v where it is for good.
      const __m256d room = _mm256_sub_pd(_mm256_sub_pd(binadeEnd, v), s);
      __m256d steps = _mm256_floor_pd(_mm256_div_pd(room, increment));
      steps = _mm256_max_pd(_mm256_min_pd(steps, c), zero);
      v = _mm256_blendv_pd(v, _mm256_add_pd(v, _mm256_mul_pd(steps, increment)), safe);
      c = _mm256_blendv_pd(c, _mm256_sub_pd(c, steps), safe);
      w[q] = v;
      count[q] = c;
    }
    if (pending == 0) return;
  }
}

// One input texel's products added to four lanes' sums: ((p * d) * s) per
// channel, in double, d widened from the float dot product.
template <bool kFinite>
__attribute__((target("avx2"), always_inline)) inline void addTexel(const float* dot,
                                                                    const double* texel,
                                                                    __m256d s, __m256d& r,
                                                                    __m256d& g, __m256d& b) {
  const __m256d d = _mm256_cvtps_pd(_mm_load_ps(dot));
  __m256d tr = _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(texel), d), s);
  __m256d tg = _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(texel + 1), d), s);
  __m256d tb = _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(texel + 2), d), s);
  if (!kFinite) {
    // d > 0 in float exactly when its widened value is > 0.
    const __m256d m = _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_GT_OQ);
    tr = _mm256_and_pd(tr, m);
    tg = _mm256_and_pd(tg, m);
    tb = _mm256_and_pd(tb, m);
  }
  r = _mm256_add_pd(r, tr);
  g = _mm256_add_pd(g, tg);
  b = _mm256_add_pd(b, tb);
}

// kDiffuseRun (16) output texels of one row at a time, as four groups of
// four double lanes. For each block of an input row, a first sweep forms
// the float dot products of all sixteen lanes, counts the facing texels of
// each lane and finds the spans of input texels that face some lane of each
// group; a second sweep adds the products of each group over its spans only.
// A lane that does not face a texel inside its group's span adds a zero, which
// leaves its sums as they are (they start at +0, and a sum of +0 and any value
// is never -0); with non-finite texels the product itself is masked, since
// infinity times zero is not zero. The weight sums take each row's counts at
// the row's end. Lanes past x1 repeat the last texel and are not stored.
template <bool kFinite>
__attribute__((target("avx2"))) void diffuseRunsAvx2(const DiffuseInput& in, int32_t y,
                                                     int32_t x0, int32_t x1, Rgb* out) {
  constexpr int kLanes = 16;
  const int64_t width = in.width;
  const Vec3* normals = in.directions + y * width;
  alignas(32) float dots[kDiffuseBlock][kLanes];
  alignas(32) double texels[kDiffuseBlock * 3];
  // Span ends of each group within a block: starts and ends alternate.
  int32_t spans[4][kDiffuseBlock + 2];
  for (int32_t xb = x0; xb < x1; xb += kLanes) {
    const int32_t count = x1 - xb < kLanes ? x1 - xb : kLanes;
    alignas(32) float nx[kLanes], ny[kLanes], nz[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      const Vec3 n = normals[xb + (l < count ? l : count - 1)];
      nx[l] = n.x;
      ny[l] = n.y;
      nz[l] = n.z;
    }
    const __m256 vx0 = _mm256_load_ps(nx), vx1 = _mm256_load_ps(nx + 8);
    const __m256 vy0 = _mm256_load_ps(ny), vy1 = _mm256_load_ps(ny + 8);
    const __m256 vz0 = _mm256_load_ps(nz), vz1 = _mm256_load_ps(nz + 8);
    __m256d sr[4], sg[4], sb[4], w[4];
    for (int q = 0; q < 4; ++q) sr[q] = sg[q] = sb[q] = w[q] = _mm256_setzero_pd();
    for (int32_t i = 0; i < in.height; ++i) {
      const double sValue = in.rowWeight[i];
      const __m256d s = _mm256_set1_pd(sValue);
      __m256i facing0 = _mm256_setzero_si256(), facing1 = _mm256_setzero_si256();
      // Every direction of a row has the same y (cos theta), so n.y * l.y
      // is one product per lane for the whole row.
      const __m256 rowY = _mm256_set1_ps(in.directions[i * width].y);
      const __m256 ly0 = _mm256_mul_ps(vy0, rowY), ly1 = _mm256_mul_ps(vy1, rowY);
      for (int32_t j0 = 0; j0 < in.width; j0 += kDiffuseBlock) {
        const int64_t k = i * width + j0;
        const int32_t blockCount = in.width - j0 < kDiffuseBlock ? in.width - j0 : kDiffuseBlock;
        const Vec3* dirs = in.directions + k;
        const float* px = in.pixels + k * 3;
        int ends[4] = {0, 0, 0, 0};
        unsigned previous = 0;
        // The texels widened once per block; the second sweep reads each
        // group's span of them.
        for (int32_t m = 0; m < 3 * blockCount; ++m) texels[m] = static_cast<double>(px[m]);
        for (int32_t j = 0; j < blockCount; ++j) {
          const __m256 lx = _mm256_set1_ps(dirs[j].x);
          const __m256 lz = _mm256_set1_ps(dirs[j].z);
          const __m256 d0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx0, lx), ly0),
                                          _mm256_mul_ps(vz0, lz));
          const __m256 d1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx1, lx), ly1),
                                          _mm256_mul_ps(vz1, lz));
          const __m256 m0 = _mm256_cmp_ps(d0, _mm256_setzero_ps(), _CMP_GT_OQ);
          const __m256 m1 = _mm256_cmp_ps(d1, _mm256_setzero_ps(), _CMP_GT_OQ);
          facing0 = _mm256_sub_epi32(facing0, _mm256_castps_si256(m0));
          facing1 = _mm256_sub_epi32(facing1, _mm256_castps_si256(m1));
          if (kFinite) {
            _mm256_store_ps(dots[j], _mm256_and_ps(d0, m0));
            _mm256_store_ps(dots[j] + 8, _mm256_and_ps(d1, m1));
          } else {
            _mm256_store_ps(dots[j], d0);
            _mm256_store_ps(dots[j] + 8, d1);
          }
          const unsigned groups = kGroupBits.bits[_mm256_movemask_ps(m0)] |
                                  (kGroupBits.bits[_mm256_movemask_ps(m1)] << 2);
          if (groups != previous) {
            for (unsigned changed = groups ^ previous; changed != 0; changed &= changed - 1) {
              const int q = __builtin_ctz(changed);
              spans[q][ends[q]++] = j;
            }
            previous = groups;
          }
        }
        for (int q = 0; q < 4; ++q) {
          if (previous & (1u << q)) spans[q][ends[q]++] = blockCount;
        }
        for (int q = 0; q < 4; ++q) {
          __m256d r = sr[q], g = sg[q], b = sb[q];
          for (int e = 0; e < ends[q]; e += 2) {
            int32_t j = spans[q][e];
            const int32_t end = spans[q][e + 1];
            for (; j + 1 < end; j += 2) {
              addTexel<kFinite>(dots[j] + 4 * q, texels + 3 * j, s, r, g, b);
              addTexel<kFinite>(dots[j + 1] + 4 * q, texels + 3 * j + 3, s, r, g, b);
            }
            if (j < end) addTexel<kFinite>(dots[j] + 4 * q, texels + 3 * j, s, r, g, b);
          }
          sr[q] = r;
          sg[q] = g;
          sb[q] = b;
        }
      }
      // The row's facing counts, lanes 0-7 and 8-15, into the weight sums.
      __m256d facing[4] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(facing0)),
                           _mm256_cvtepi32_pd(_mm256_extracti128_si256(facing0, 1)),
                           _mm256_cvtepi32_pd(_mm256_castsi256_si128(facing1)),
                           _mm256_cvtepi32_pd(_mm256_extracti128_si256(facing1, 1))};
      advanceWeights(w, facing, sValue);
    }
    alignas(32) double r[kLanes], g[kLanes], b[kLanes], wt[kLanes];
    for (int q = 0; q < 4; ++q) {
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

__attribute__((target("avx2"))) void advanceWeightLanesAvx2(float* weights,
                                                            const int32_t* counts, int lanes,
                                                            double s) {
  alignas(32) double w[16] = {}, c[16] = {};
  for (int l = 0; l < lanes; ++l) {
    w[l] = weights[l];
    c[l] = counts[l];
  }
  __m256d wv[4], cv[4];
  for (int q = 0; q < 4; ++q) {
    wv[q] = _mm256_load_pd(w + 4 * q);
    cv[q] = _mm256_load_pd(c + 4 * q);
  }
  advanceWeights(wv, cv, s);
  for (int q = 0; q < 4; ++q) _mm256_store_pd(w + 4 * q, wv[q]);
  for (int l = 0; l < lanes; ++l) weights[l] = static_cast<float>(w[l]);
}

__attribute__((target("avx2"))) void diffuseRowAvx2(const DiffuseInput& in, int32_t y,
                                                    int32_t x0, int32_t x1, Rgb* out) {
  if (in.finite) {
    diffuseRunsAvx2<true>(in, y, x0, x1, out);
  } else {
    diffuseRunsAvx2<false>(in, y, x0, x1, out);
  }
}

}  // namespace

DiffuseRowKernel selectDiffuseRowKernel() {
  return avx2Enabled() ? diffuseRowAvx2 : diffuseRowPortable;
}

void advanceWeightLanes(float* weights, const int32_t* counts, int lanes, double s) {
  if (avx2Enabled()) {
    advanceWeightLanesAvx2(weights, counts, lanes, s);
  } else {
    advanceWeightLanesPlain(weights, counts, lanes, s);
  }
}

#else

DiffuseRowKernel selectDiffuseRowKernel() { return diffuseRowPortable; }

void advanceWeightLanes(float* weights, const int32_t* counts, int lanes, double s) {
  advanceWeightLanesPlain(weights, counts, lanes, s);
}

#endif

}  // namespace ibl
