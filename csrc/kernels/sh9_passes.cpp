#include "kernels/sh9_passes.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/sh9.h"
#include "runtime/simd.h"

namespace ibl {

namespace {

constexpr int32_t kShBlock = 256;

// shBasis(l, m) of coefficient n times sin theta, for `count` columns of one
// row: x = cos phi sin theta, y = sin phi sin theta, z = cos theta.
inline __attribute__((always_inline)) void shBasisRun(int n, double s, double z,
                                                      const double* cosPhi,
                                                      const double* sinPhi, int32_t count,
                                                      double* f) {
  switch (n) {
    case 0:
      for (int32_t k = 0; k < count; ++k) f[k] = K0 * s;
      break;
    case 1:
      for (int32_t k = 0; k < count; ++k) f[k] = ((cosPhi[k] * s) * K1) * s;
      break;
    case 2:
      for (int32_t k = 0; k < count; ++k) f[k] = (z * K1) * s;
      break;
    case 3:
      for (int32_t k = 0; k < count; ++k) f[k] = ((sinPhi[k] * s) * K1) * s;
      break;
    case 4:
      for (int32_t k = 0; k < count; ++k) {
        double x = cosPhi[k] * s, y = sinPhi[k] * s;
        f[k] = ((x * K21) * y) * s;
      }
      break;
    case 5:
      for (int32_t k = 0; k < count; ++k) f[k] = (((sinPhi[k] * s) * K21) * z) * s;
      break;
    case 6:
      for (int32_t k = 0; k < count; ++k) f[k] = (((z * 3.0) * z - 1.0) * K20) * s;
      break;
    case 7:
      for (int32_t k = 0; k < count; ++k) f[k] = (((cosPhi[k] * s) * K21) * z) * s;
      break;
    default:
      for (int32_t k = 0; k < count; ++k) {
        double x = cosPhi[k] * s, y = sinPhi[k] * s;
        f[k] = ((x * x - y * y) * K22) * s;
      }
      break;
  }
}

// One pass over the image for coefficients first .. first+kCount-1: each of
// their 3 * kCount channel sums (and, when asked, the weight sum) is added
// up texel by texel in image order, exactly as projectSh adds it.
template <int kCount, bool kWeight>
void projectShGroup(const float* pixels, int32_t width, int32_t height, const ShAngles& angles,
                    int first, double* sums, double* weightOut) {
  double sr[kCount], sg[kCount], sb[kCount];
  for (int g = 0; g < kCount; ++g) sr[g] = sg[g] = sb[g] = 0.0;
  double weight = 0.0;
  alignas(64) double f[kCount][kShBlock];
  for (int32_t i = 0; i < height; ++i) {
    const double s = angles.sinTheta[i];
    const double z = angles.cosTheta[i];
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t k0 = 0; k0 < width; k0 += kShBlock) {
      const int32_t count = width - k0 < kShBlock ? width - k0 : kShBlock;
      for (int g = 0; g < kCount; ++g) {
        shBasisRun(first + g, s, z, angles.cosPhi.get() + k0, angles.sinPhi.get() + k0, count,
                   f[g]);
      }
      const float* p = row + static_cast<int64_t>(k0) * 3;
      for (int32_t k = 0; k < count; ++k) {
        const double r = static_cast<double>(p[3 * k]);
        const double gr = static_cast<double>(p[3 * k + 1]);
        const double b = static_cast<double>(p[3 * k + 2]);
        for (int g = 0; g < kCount; ++g) {
          sr[g] = sr[g] + r * f[g][k];
          sg[g] = sg[g] + gr * f[g][k];
          sb[g] = sb[g] + b * f[g][k];
        }
        if (kWeight) weight = weight + s;
      }
    }
  }
  for (int g = 0; g < kCount; ++g) {
    sums[3 * g] = sr[g];
    sums[3 * g + 1] = sg[g];
    sums[3 * g + 2] = sb[g];
  }
  if (kWeight) *weightOut = weight;
}

using ShGroupPass = void (*)(const float*, int32_t, int32_t, const ShAngles&, int, double*,
                             double*);

// Nine coefficients split into one to nine groups make groups of one to five,
// or one group of nine.
ShGroupPass shGroupPass(int count, bool weight) {
  switch (count) {
    case 1: return weight ? projectShGroup<1, true> : projectShGroup<1, false>;
    case 2: return weight ? projectShGroup<2, true> : projectShGroup<2, false>;
    case 3: return weight ? projectShGroup<3, true> : projectShGroup<3, false>;
    case 4: return weight ? projectShGroup<4, true> : projectShGroup<4, false>;
    case 5: return weight ? projectShGroup<5, true> : projectShGroup<5, false>;
    default: return weight ? projectShGroup<9, true> : projectShGroup<9, false>;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LATLONG_IBL_SH_AVX2 1

// Basis value of coefficient n times sin theta for four columns at once:
// lane by lane the operations of shBasisRun, in its order.
template <int n>
__attribute__((target("avx2"), always_inline)) inline __m256d shBasis4(__m256d c, __m256d sn,
                                                                        __m256d s, __m256d z) {
  if (n == 1) return _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(c, s), _mm256_set1_pd(K1)), s);
  if (n == 3) return _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(sn, s), _mm256_set1_pd(K1)), s);
  if (n == 4) {
    const __m256d x = _mm256_mul_pd(c, s), y = _mm256_mul_pd(sn, s);
    return _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(x, _mm256_set1_pd(K21)), y), s);
  }
  if (n == 5) {
    return _mm256_mul_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(sn, s), _mm256_set1_pd(K21)), z), s);
  }
  if (n == 7) {
    return _mm256_mul_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(c, s), _mm256_set1_pd(K21)), z), s);
  }
  const __m256d x = _mm256_mul_pd(c, s), y = _mm256_mul_pd(sn, s);
  return _mm256_mul_pd(
      _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)),
                    _mm256_set1_pd(K22)),
      s);
}

// The per-row inputs of one pass: sin theta, cos theta, and the basis values
// of the coefficients that depend on the row only (coefficient 0's with
// sin theta in the weight lane).
struct ShRow {
  __m256d s, z, f0, f2, f6;
};

// Basis values of the coefficients of kSet that depend on the column, for
// the four columns from k on, into f[n].
template <unsigned kSet>
__attribute__((target("avx2"), always_inline)) inline void shColumns4(const ShRow& row,
                                                                       const double* cosPhi,
                                                                       const double* sinPhi,
                                                                       int32_t k,
                                                                       double (*f)[4]) {
  const __m256d c = _mm256_loadu_pd(cosPhi + k), sn = _mm256_loadu_pd(sinPhi + k);
  if (kSet & 0x002) _mm256_store_pd(f[1], shBasis4<1>(c, sn, row.s, row.z));
  if (kSet & 0x008) _mm256_store_pd(f[3], shBasis4<3>(c, sn, row.s, row.z));
  if (kSet & 0x010) _mm256_store_pd(f[4], shBasis4<4>(c, sn, row.s, row.z));
  if (kSet & 0x020) _mm256_store_pd(f[5], shBasis4<5>(c, sn, row.s, row.z));
  if (kSet & 0x080) _mm256_store_pd(f[7], shBasis4<7>(c, sn, row.s, row.z));
  if (kSet & 0x100) _mm256_store_pd(f[8], shBasis4<8>(c, sn, row.s, row.z));
}

// Adds texel (r, g, b, 1) = v times each coefficient's basis value into the
// sums of the coefficients of kSet; j is the texel's place in f.
template <unsigned kSet>
__attribute__((target("avx2"), always_inline)) inline void addShTexel(__m256d* acc, __m256d v,
                                                                       const ShRow& row,
                                                                       double (*f)[4], int j) {
  for (int n = 0; n < 9; ++n) {
    if (!(kSet & (1u << n))) continue;
    const __m256d m = n == 0   ? row.f0
                      : n == 2 ? row.f2
                      : n == 6 ? row.f6
                               : _mm256_broadcast_sd(&f[n][j]);
    acc[n] = _mm256_add_pd(acc[n], _mm256_mul_pd(v, m));
  }
}

// One pass over the image for the coefficients in the bit set kSet. Vector
// lanes run across channels: acc[n] holds the (red, green, blue, -) sums of
// coefficient n, and each texel's (r, g, b, 1) is multiplied by the
// coefficient's basis value and added in, so every lane adds the same
// products in the same texel order as projectSh. When coefficient 0 is in the
// set, lane 3 of its vector is the weight: its multiplier there is sin theta,
// and 1.0 * sin theta is sin theta itself. Basis values are made four
// columns at a time next to the sums they feed, so that their work overlaps
// the chains of additions.
template <unsigned kSet>
__attribute__((target("avx2"))) void projectShLanes(const float* pixels, int32_t width,
                                                    int32_t height, const ShAngles& angles,
                                                    double* sums, double* weightOut) {
  __m256d acc[9];
  for (int n = 0; n < 9; ++n) acc[n] = _mm256_setzero_pd();
  alignas(32) double f[9][4];
  const double* cosPhi = angles.cosPhi.get();
  const double* sinPhi = angles.sinPhi.get();
  const __m128 oneInLast = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
  const int32_t quads = width & ~3;
  for (int32_t i = 0; i < height; ++i) {
    const double s = angles.sinTheta[i];
    const double z = angles.cosTheta[i];
    ShRow row;
    row.s = _mm256_set1_pd(s);
    row.z = _mm256_set1_pd(z);
    row.f0 = _mm256_setr_pd(K0 * s, K0 * s, K0 * s, s);
    row.f2 = _mm256_set1_pd((z * K1) * s);
    row.f6 = _mm256_set1_pd((((z * 3.0) * z - 1.0) * K20) * s);
    const float* p = pixels + static_cast<int64_t>(i) * width * 3;
    // Four floats are loaded for each texel and the fourth, the next texel's
    // red, is replaced by 1. The image's last texel has no next one: it is
    // left to the tail, which reads three floats.
    const int32_t loaded = i == height - 1 && quads == width ? quads - 4 : quads;
    int32_t k = 0;
    for (; k < loaded; k += 4) {
      shColumns4<kSet>(row, cosPhi, sinPhi, k, f);
      for (int j = 0; j < 4; ++j) {
        const __m128 texel = _mm_blend_ps(_mm_loadu_ps(p + 3 * (k + j)), oneInLast, 8);
        addShTexel<kSet>(acc, _mm256_cvtps_pd(texel), row, f, j);
      }
    }
    for (; k < width; ++k) {
      for (int n = 0; n < 9; ++n) {
        if ((kSet & (1u << n)) && n != 0 && n != 2 && n != 6) {
          shBasisRun(n, s, z, cosPhi + k, sinPhi + k, 1, f[n]);
        }
      }
      const float* q = p + 3 * k;
      addShTexel<kSet>(acc, _mm256_cvtps_pd(_mm_setr_ps(q[0], q[1], q[2], 1.0f)), row, f, 0);
    }
  }
  for (int n = 0; n < 9; ++n) {
    if (!(kSet & (1u << n))) continue;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, acc[n]);
    sums[3 * n] = lanes[0];
    sums[3 * n + 1] = lanes[1];
    sums[3 * n + 2] = lanes[2];
    if (n == 0) *weightOut = lanes[3];
  }
}

using ShLanePass = void (*)(const float*, int32_t, int32_t, const ShAngles&, double*, double*);

// The coefficient sets that splitting 0..8 into runs [9g/P, 9(g+1)/P) makes
// for P = 1 .. 9 passes.
ShLanePass shLanePass(unsigned set) {
  switch (set) {
#define LATLONG_IBL_SH_SET(bits) \
  case bits: return projectShLanes<bits>;
    LATLONG_IBL_SH_SET(0x001) LATLONG_IBL_SH_SET(0x002) LATLONG_IBL_SH_SET(0x004)
    LATLONG_IBL_SH_SET(0x008) LATLONG_IBL_SH_SET(0x010) LATLONG_IBL_SH_SET(0x020)
    LATLONG_IBL_SH_SET(0x040) LATLONG_IBL_SH_SET(0x080) LATLONG_IBL_SH_SET(0x100)
    LATLONG_IBL_SH_SET(0x003) LATLONG_IBL_SH_SET(0x006) LATLONG_IBL_SH_SET(0x00C)
    LATLONG_IBL_SH_SET(0x018) LATLONG_IBL_SH_SET(0x030) LATLONG_IBL_SH_SET(0x060)
    LATLONG_IBL_SH_SET(0x180) LATLONG_IBL_SH_SET(0x007) LATLONG_IBL_SH_SET(0x038)
    LATLONG_IBL_SH_SET(0x1C0) LATLONG_IBL_SH_SET(0x00F) LATLONG_IBL_SH_SET(0x1F0)
#undef LATLONG_IBL_SH_SET
    default: return projectShLanes<0x1FF>;
  }
}

#endif

constexpr int32_t kRenderBlock = 64;

// Texels [j0, j1) of one row: the three quadratic forms at
// x = cos phi sin theta, y = -(sin phi sin theta), z = cos theta, clamped
// below at zero. Column arrays make the loops run across vector lanes.
inline __attribute__((always_inline)) void renderShRun(const float* matrices, float s, float z,
                                                       const float* cosPhi, const float* sinPhi,
                                                       int32_t count, float* texel) {
  float x[kRenderBlock], y[kRenderBlock], v[3][kRenderBlock];
  for (int32_t j = 0; j < count; ++j) {
    x[j] = cosPhi[j] * s;
    y[j] = -(sinPhi[j] * s);
  }
  for (int c = 0; c < 3; ++c) {
    const float* m = matrices + 16 * c;
    for (int32_t j = 0; j < count; ++j) {
      float row[4];
      for (int r = 0; r < 4; ++r) {
        row[r] = ((x[j] * m[4 * r] + y[j] * m[4 * r + 1]) + z * m[4 * r + 2]) + m[4 * r + 3];
      }
      float value = ((x[j] * row[0] + y[j] * row[1]) + z * row[2]) + row[3];
      v[c][j] = value < 0.0f ? 0.0f : value;
    }
  }
  for (int32_t j = 0; j < count; ++j) {
    texel[3 * j] = v[0][j];
    texel[3 * j + 1] = v[1][j];
    texel[3 * j + 2] = v[2][j];
  }
}

void renderShRowPortable(const float* matrices, float s, float z, const float* cosPhi,
                         const float* sinPhi, int32_t width, float* texel, bool) {
  for (int32_t j = 0; j < width; j += kRenderBlock) {
    int32_t count = width - j < kRenderBlock ? width - j : kRenderBlock;
    renderShRun(matrices, s, z, cosPhi + j, sinPhi + j, count, texel + 3 * j);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight texels at a time, lane by lane the operations of renderShRun in its
// order. z times a matrix entry depends on the row only and is made once per
// row, with the same float multiplication; the three channel vectors are
// then interleaved into r, g, b texels.
__attribute__((target("avx2"))) void renderShRowAvx2(const float* matrices, float s, float z,
                                                     const float* cosPhi, const float* sinPhi,
                                                     int32_t width, float* texel, bool stream) {
  // Every eight texels start 96 bytes after the previous eight, so the row
  // start's alignment holds for each of them.
  const uintptr_t start = reinterpret_cast<uintptr_t>(texel);
  const int mode = !stream ? 0 : (start & 31) == 0 ? 2 : (start & 15) == 0 ? 1 : 0;
  __m256 m[3][4][4];
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 4; ++r) {
      const float* e = matrices + 16 * c + 4 * r;
      m[c][r][0] = _mm256_set1_ps(e[0]);
      m[c][r][1] = _mm256_set1_ps(e[1]);
      m[c][r][2] = _mm256_set1_ps(z * e[2]);
      m[c][r][3] = _mm256_set1_ps(e[3]);
    }
  }
  const __m256 vs = _mm256_set1_ps(s), vz = _mm256_set1_ps(z);
  const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
  const __m256i toR = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i toG = _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2);
  const __m256i toB = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  alignas(32) float part[24];
  for (int32_t j = 0; j < width; j += 8) {
    const int32_t count = width - j < 8 ? width - j : 8;
    __m256 cp, sp;
    if (count == 8) {
      cp = _mm256_loadu_ps(cosPhi + j);
      sp = _mm256_loadu_ps(sinPhi + j);
    } else {
      const __m256i lanes =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      cp = _mm256_maskload_ps(cosPhi + j, lanes);
      sp = _mm256_maskload_ps(sinPhi + j, lanes);
    }
    const __m256 x = _mm256_mul_ps(cp, vs);
    const __m256 y = _mm256_xor_ps(_mm256_mul_ps(sp, vs), sign);
    __m256 v[3];
    for (int c = 0; c < 3; ++c) {
      __m256 row[4];
      for (int r = 0; r < 4; ++r) {
        row[r] = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, m[c][r][0]), _mm256_mul_ps(y, m[c][r][1])),
                          m[c][r][2]),
            m[c][r][3]);
      }
      const __m256 value = _mm256_add_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, row[0]), _mm256_mul_ps(y, row[1])),
                        _mm256_mul_ps(vz, row[2])),
          row[3]);
      v[c] = _mm256_blendv_ps(value, zero, _mm256_cmp_ps(value, zero, _CMP_LT_OQ));
    }
    // Lane k of a permuted channel sits where that channel's texel lands
    // in one of the three output vectors; the blends pick per position.
    const __m256 pr = _mm256_permutevar8x32_ps(v[0], toR);
    const __m256 pg = _mm256_permutevar8x32_ps(v[1], toG);
    const __m256 pb = _mm256_permutevar8x32_ps(v[2], toB);
    const __m256 o0 = _mm256_blend_ps(_mm256_blend_ps(pr, pg, 0x92), pb, 0x24);
    const __m256 o1 = _mm256_blend_ps(_mm256_blend_ps(pr, pg, 0x24), pb, 0x49);
    const __m256 o2 = _mm256_blend_ps(_mm256_blend_ps(pr, pg, 0x49), pb, 0x92);
    float* out = texel + 3 * j;
    if (count == 8 && mode == 2) {
      _mm256_stream_ps(out, o0);
      _mm256_stream_ps(out + 8, o1);
      _mm256_stream_ps(out + 16, o2);
    } else if (count == 8 && mode == 1) {
      _mm_stream_ps(out, _mm256_castps256_ps128(o0));
      _mm_stream_ps(out + 4, _mm256_extractf128_ps(o0, 1));
      _mm_stream_ps(out + 8, _mm256_castps256_ps128(o1));
      _mm_stream_ps(out + 12, _mm256_extractf128_ps(o1, 1));
      _mm_stream_ps(out + 16, _mm256_castps256_ps128(o2));
      _mm_stream_ps(out + 20, _mm256_extractf128_ps(o2, 1));
    } else if (count == 8) {
      _mm256_storeu_ps(out, o0);
      _mm256_storeu_ps(out + 8, o1);
      _mm256_storeu_ps(out + 16, o2);
    } else {
      _mm256_store_ps(part, o0);
      _mm256_store_ps(part + 8, o1);
      _mm256_store_ps(part + 16, o2);
      for (int32_t e = 0; e < 3 * count; ++e) out[e] = part[e];
    }
  }
  // Streamed stores are ordered before whatever the caller does next.
  if (mode != 0) _mm_sfence();
}
#endif

}  // namespace

bool shLanePassesEnabled() {
#if defined(LATLONG_IBL_SH_AVX2)
  return avx2Enabled();
#else
  return false;
#endif
}

void projectShPass(bool lanes, const float* pixels, int32_t width, int32_t height,
                   const ShAngles& angles, int first, int end, bool withWeight, double* sums,
                   double* weight) {
#if defined(LATLONG_IBL_SH_AVX2)
  if (lanes) {
    const unsigned set = (1u << end) - (1u << first);
    shLanePass(set)(pixels, width, height, angles, sums, weight);
    return;
  }
#endif
  (void)lanes;
  // The portable pass keeps its sums in scalar registers.
  shGroupPass(end - first, withWeight)(pixels, width, height, angles, first, sums + 3 * first,
                                       weight);
}

RenderShRow selectRenderShRow() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2Enabled()) return renderShRowAvx2;
#endif
  return renderShRowPortable;
}

}  // namespace ibl
