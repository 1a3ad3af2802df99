// GGX specular prefilter with filtered importance sampling, on
// equirectangular images and cube faces.
//
// Every texel uses the same lobe samples (ggxLobeSamples) in its own frame,
// so an equirectangular row is one set of lookups turned about the y axis:
// sample s of texel (i, j) is sample s of texel (i, 0) moved j columns of the
// output. Each row therefore finds its samples' level rows and weights once
// and then only steps along them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "geometry.h"
#include "ggx.h"
#include "job.h"
#include "lookup.h"

namespace ibl::lighting {

int defaultSpecularSamples(float roughness) {
  // Enough that the lobe's samples need no level coarser than
  // kSpecularCoarsestHeight rows: the lobe spans about 4 pi alpha^2, a texel
  // of a 32 x 16 level 4 pi / 512.
  const double alpha = static_cast<double>(roughness) * roughness;
  const double wanted = std::ceil(512.0 * alpha * alpha / 16.0) * 16.0;
  return static_cast<int>(std::min(512.0, std::max(32.0, wanted)));
}

namespace {

// One pyramid level as read by one sample along a whole output row: the two
// level rows it blends and their weights (the sample's included), the column
// coordinate in each at output column 0, in [0, width), and its step per
// output column.
struct RowTap {
  const float* row0;
  const float* row1;
  float weight0, weight1;
  double u0, u1;
  double du;
  int32_t width;
};

double wrapCoordinate(double u, int32_t width) {
  u -= width * std::floor(u / width);
  if (u >= width) u -= width;
  if (u < 0.0) u = 0.0;
  return u;
}

void appendTap(const ImageView& level, const float* bends, ImageFraction f, float weight, int32_t outWidth,
               std::vector<RowTap>& taps) {
  const RowPair p = rowPair(level, bends, f.b * level.height - 0.5);
  const int64_t stride = 3 * static_cast<int64_t>(level.width);
  const double u = f.a * level.width - 0.5;
  taps.push_back({level.rgb + p.row0 * stride, level.rgb + p.row1 * stride, weight * p.weight0,
                  weight * p.weight1, wrapCoordinate(u + p.shift0, level.width),
                  wrapCoordinate(u + p.shift1, level.width), static_cast<double>(level.width) / outWidth,
                  level.width});
}

inline void lerpAdd(const float* row, int32_t c, int32_t width, float t, float weight, float* out) {
  int32_t c1 = c + 1;
  if (c1 >= width) c1 -= width;
  const float* a = row + 3 * static_cast<int64_t>(c);
  const float* b = row + 3 * static_cast<int64_t>(c1);
  const float wa = weight * (1.0f - t), wb = weight * t;
  out[0] += wa * a[0] + wb * b[0];
  out[1] += wa * a[1] + wb * b[1];
  out[2] += wa * a[2] + wb * b[2];
}

inline int32_t columnOf(double u, int32_t width, float& t) {
  int32_t c = static_cast<int32_t>(u);  // u >= 0
  t = static_cast<float>(u - c);
  if (c >= width) c -= width;
  return c;
}

void addTapAlongRow(const RowTap& tap, int32_t outWidth, float* acc) {
  const int32_t w = tap.width;
  if (tap.u0 == tap.u1) {
    for (int32_t j = 0; j < outWidth; ++j) {
      float t;
      const int32_t c = columnOf(tap.u0 + j * tap.du, w, t);
      lerpAdd(tap.row0, c, w, t, tap.weight0, acc + 3 * static_cast<int64_t>(j));
      if (tap.weight1 != 0.0f) lerpAdd(tap.row1, c, w, t, tap.weight1, acc + 3 * static_cast<int64_t>(j));
    }
    return;
  }
  for (int32_t j = 0; j < outWidth; ++j) {
    float t;
    const int32_t c0 = columnOf(tap.u0 + j * tap.du, w, t);
    lerpAdd(tap.row0, c0, w, t, tap.weight0, acc + 3 * static_cast<int64_t>(j));
    const int32_t c1 = columnOf(tap.u1 + j * tap.du, w, t);
    lerpAdd(tap.row1, c1, w, t, tap.weight1, acc + 3 * static_cast<int64_t>(j));
  }
}

// Tangent (towards increasing theta) and bitangent (increasing phi) at a
// direction given by its angles.
struct Frame {
  Vec3 tangent, bitangent, normal;
};

Frame sphericalFrame(double theta, double phi) {
  const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
  return {{cp * ct, -st, sp * ct}, {-sp, 0.0, cp}, {cp * st, ct, sp * st}};
}

// Any right-handed frame around a unit normal (cube texels may sit on the
// poles, where the spherical frame is undefined).
Frame frameAround(Vec3 n) {
  const Vec3 up = std::fabs(n.y) < 0.999 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
  const Vec3 t = normalized(cross(up, n));
  return {t, cross(n, t), n};
}

inline Vec3 toWorld(const Frame& f, const LobeSample& s) {
  return s.x * f.tangent + s.y * f.bitangent + s.z * f.normal;
}

double weightSum(const std::vector<LobeSample>& samples) {
  double sum = 0.0;
  for (const LobeSample& s : samples) sum += s.weight;
  return sum;
}

void prefilterRow(const RadiancePyramid& src, const std::vector<LobeSample>& samples, float norm, ImageSpan dst,
                  int32_t i) {
  const Frame frame = sphericalFrame(rowTheta(i, dst.height), columnPhi(0, dst.width));
  std::vector<RowTap> taps;
  taps.reserve(2 * samples.size());
  for (const LobeSample& s : samples) {
    const ImageFraction f = imageFraction(toWorld(frame, s));
    const LevelPair p = levelPair(s.level, src.levelCount());
    appendTap(src.level(p.level0), src.rowBend(p.level0), f, s.weight * p.weight0, dst.width, taps);
    if (p.weight1 > 0.0f)
      appendTap(src.level(p.level1), src.rowBend(p.level1), f, s.weight * p.weight1, dst.width, taps);
  }
  std::unique_ptr<float[]> acc(new float[3 * static_cast<size_t>(dst.width)]());
  for (const RowTap& tap : taps) addTapAlongRow(tap, dst.width, acc.get());
  float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
  for (int64_t x = 0; x < 3 * static_cast<int64_t>(dst.width); ++x) out[x] = acc[x] * norm;
}

// Roughness 0: the input, copied at its own size, else looked up at the
// texel centres of `dst` in the level that matches their solid angle.
Status resampleEquirect(const RadiancePyramid& src, ImageSpan dst, Control& control) {
  const ImageView base = src.level(0);
  Job job(control, dst.height);
  if (dst.width == base.width && dst.height == base.height) {
    const size_t rowFloats = 3 * static_cast<size_t>(base.width);
    return job.run(dst.height, [&](int64_t i) {
      std::memcpy(dst.rgb + rowFloats * i, base.rgb + rowFloats * i, rowFloats * sizeof(float));
    });
  }
  const double level = matchingLevel(src, meanTexelSolidAngle(dst.width, dst.height));
  return job.run(dst.height, [&](int64_t i) {
    float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
    for (int32_t j = 0; j < dst.width; ++j) {
      float acc[3] = {0.0f, 0.0f, 0.0f};
      addTrilinear(src, imageFraction(texelDirection(i, j, dst.width, dst.height)), level, 1.0f, acc);
      out[3 * j + 0] = acc[0];
      out[3 * j + 1] = acc[1];
      out[3 * j + 2] = acc[2];
    }
  });
}

// The coarsest level the lobe samples read.
int coarsestLevel(const RadiancePyramid& src) {
  int k = 0;
  while (k + 1 < src.levelCount() && src.level(k + 1).height >= kSpecularCoarsestHeight) ++k;
  return k;
}

std::vector<LobeSample> lobeSamples(const RadiancePyramid& src, float roughness, int sampleCount) {
  const ImageView base = src.level(0);
  return ggxLobeSamples(roughness, sampleCount, meanTexelSolidAngle(base.width, base.height), coarsestLevel(src));
}

}  // namespace

Status prefilterSpecular(const RadiancePyramid& src, float roughness, int sampleCount, ImageSpan dst,
                         Control& control) {
  if (!(roughness > 0.0f)) return resampleEquirect(src, dst, control);
  if (sampleCount <= 0) sampleCount = defaultSpecularSamples(roughness);
  Job job(control, dst.height);
  try {
    const std::vector<LobeSample> samples = lobeSamples(src, roughness, sampleCount);
    const float norm = static_cast<float>(1.0 / weightSum(samples));
    return job.run(dst.height,
                   [&](int64_t i) { prefilterRow(src, samples, norm, dst, static_cast<int32_t>(i)); });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

Status prefilterSpecularCube(const RadiancePyramid& src, float roughness, int sampleCount, int32_t faceSize,
                             float* faces, Control& control) {
  if (!(roughness > 0.0f)) return cubeFaces(src, faceSize, faces, control);
  if (sampleCount <= 0) sampleCount = defaultSpecularSamples(roughness);
  const int64_t n = faceSize;
  Job job(control, 6 * n);
  try {
    const std::vector<LobeSample> samples = lobeSamples(src, roughness, sampleCount);
    const float norm = static_cast<float>(1.0 / weightSum(samples));
    return job.run(6 * n, [&](int64_t item) {
      const int face = static_cast<int>(item / n);
      const int64_t r = item % n;
      float* out = faces + 3 * n * item;
      for (int64_t c = 0; c < n; ++c) {
        const Frame frame = frameAround(cubeTexelDirection(face, r, c, n));
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (const LobeSample& s : samples) addTrilinear(src, imageFraction(toWorld(frame, s)), s.level, s.weight, acc);
        out[3 * c + 0] = acc[0] * norm;
        out[3 * c + 1] = acc[1] * norm;
        out[3 * c + 2] = acc[2] * norm;
      }
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace ibl::lighting
