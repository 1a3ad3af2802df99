// The GGX lobe from kSpecularRoughLobe on: summed over the texel centres of
// one pyramid level (uniform density, each reading its own texel), that
// level rebuilt without a sun and the sun's texels from a finer level, so
// that the sun sits where it is.
#ifndef LATLONG_IBL_LIGHTING_ROUGH_LOBE_H
#define LATLONG_IBL_LIGHTING_ROUGH_LOBE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "bright.h"
#include "geometry.h"
#include "level_points.h"
#include "lighting.h"

namespace ibl::lighting {

// The finest level of at most `texels` texels (level 0 if it is smaller).
int levelOfAtMost(const RadiancePyramid& src, int64_t texels);

// The GGX lobe times n.l as a function of c = n.l for n = v (n.h^2 =
// (1 + c) / 2), up to a constant factor.
struct RoughLobe {
  float a2;
  Lanes operator()(Lanes c) const {
    c = positivePart(c);
    const Lanes d = splat(0.5f) * (splat(1.0f) + c) * splat(a2 - 1.0f) + splat(1.0f);
    return c / (d * d);
  }
};

// What a rough lobe is summed over: the texel centres of one level and,
// when the input has a sun, that level rebuilt without it plus the sun's
// texels from a finer level, so that the sun sits where it is.
struct RoughSource {
  RoughLobe lobe{0.0f};
  LevelPoints points;
  BrightSplit bright;

  void at(Vec3 n, float* out) const {
    double weight = 0.0;
    convolve(points, n, lobe, out, &weight);
    if (bright.level >= 0) {
      float b[3];
      convolve(bright.excess, n, lobe, b, nullptr);
      out[0] += b[0];
      out[1] += b[1];
      out[2] += b[2];
    }
    const float norm = weight > 0.0 ? static_cast<float>(1.0 / weight) : 0.0f;
    out[0] *= norm;
    out[1] *= norm;
    out[2] *= norm;
  }
};

// The level a rough lobe sums over.
int roughLevel(const RadiancePyramid& src, int sampleCount);

// Runs the rough lobe's job: rebuilds the level without the sun, lists its
// points, then calls item(i) for `count` items.
Status runRough(const RadiancePyramid& src, float roughness, int sampleCount, int64_t count, Control& control,
                const std::function<void(const RoughSource&, int64_t)>& item);

// A rough lobe along one output row when the output is m times as wide as
// the summed level (m whole, as in a chain of halvings). Output texel j and
// level texel (r, k) are then an azimuth apart of 2 pi (j - m k + (1 - m) / 2)
// / W for output width W: the kernel along level row r is one table of W
// values, which level column k reads shifted by m k columns. Each row makes
// H tables (H the level's height) and then only multiplies and adds, where
// the sum over points makes a dot product and the kernel for every pair.
struct RowShifts {
  int32_t width = 0, m = 0;  // output width, and output columns per level column
  int32_t levelWidth = 0, levelHeight = 0;
  std::vector<double> cosine;  // cos of the azimuth difference at table index d
  std::vector<double> sinTheta, cosTheta;  // of each level row

  static bool fits(const ImageView& level, int32_t outWidth) {
    return outWidth >= level.width && outWidth % level.width == 0;
  }
  RowShifts(const ImageView& level, int32_t outWidth)
      : width(outWidth), m(outWidth / level.width), levelWidth(level.width), levelHeight(level.height) {
    cosine.resize(static_cast<size_t>(width));
    for (int32_t d = 0; d < width; ++d) cosine[d] = std::cos(kTwoPi * (d + 0.5 * (1 - m)) / width);
    for (int32_t r = 0; r < levelHeight; ++r) {
      sinTheta.push_back(std::sin(rowTheta(r, levelHeight)));
      cosTheta.push_back(std::cos(rowTheta(r, levelHeight)));
    }
  }
};

void roughRowByShifts(const RoughSource& source, const RowShifts& shifts, ImageSpan dst, int64_t i);

}  // namespace ibl::lighting

#endif
