/*
 * Flattens an image level into the padded point arrays that convolve sums, in one of two ways. One
 * puts a single point at each texel centre; the other integrates direction over patches in closed
 * form, cutting small levels into finer patches first. Both fold `scale` into radiance and solid
 * angle alike, so the ratio of the two doesn't depend on it.
 */
#include "level_points.h"

#include <cmath>

namespace ibl::lighting {

namespace {

// Integral of l over the patch theta in [a, b], phi in [p, q].
Vec3 patchMoment(double a, double b, double p, double q) {
  // The area element brings a factor sin(theta), so x and z integrate sin^2(theta) and y
  // integrates sin(theta) cos(theta), each times a separate integral over phi.
  const double sinSquared = 0.5 * (b - a) - 0.25 * (std::sin(2.0 * b) - std::sin(2.0 * a));
  const double sinCos = 0.5 * (std::sin(b) * std::sin(b) - std::sin(a) * std::sin(a));
  return {(std::sin(q) - std::sin(p)) * sinSquared, (q - p) * sinCos, (std::cos(p) - std::cos(q)) * sinSquared};
}

// Small levels are split into s x s patches per texel, each with the
// texel's radiance, so that texels across an output texel's horizon are
// cut finely enough: at 45 degrees a texel, first moments alone leave a
// constant panorama 6% short.
constexpr int64_t kMomentPointsAtLeast = 128 * 64;
constexpr int64_t kMaxSplit = 16;

// A 32 x 16 level has 512 texels: s = 3 gives 4608 patches and s = 4 gives 8192, where the loop
// stops. Tiny levels stop at 16 even when still short of that.
int64_t momentSplit(int64_t texels) {
  int64_t s = 1;
  while (s < kMaxSplit && texels * s * s < kMomentPointsAtLeast) ++s;
  return s;
}

LevelPoints points(const ImageView& level, double scale) {
  LevelPoints p;
  const int64_t n = static_cast<int64_t>(level.width) * level.height;
  // Rounded up because convolve reads eight points at a time: 18 texels take 24 slots, and the
  // last 6 keep the zeros filled in below and add nothing.
  p.count = (n + kPointLanes - 1) / kPointLanes * kPointLanes;
  for (auto* v : {&p.x, &p.y, &p.z, &p.r, &p.g, &p.b, &p.solidAngle}) v->assign(static_cast<size_t>(p.count), 0.0f);
  for (int64_t i = 0; i < level.height; ++i) {
    const double omega = rowSolidAngle(i, level.width, level.height);
    for (int64_t j = 0; j < level.width; ++j) {
      const int64_t k = i * level.width + j;
      const Vec3 d = texelDirection(i, j, level.width, level.height);
      const double weight = omega * scale;
      p.x[k] = static_cast<float>(d.x);
      p.y[k] = static_cast<float>(d.y);
      p.z[k] = static_cast<float>(d.z);
      p.r[k] = static_cast<float>(weight * level.rgb[3 * k + 0]);
      p.g[k] = static_cast<float>(weight * level.rgb[3 * k + 1]);
      p.b[k] = static_cast<float>(weight * level.rgb[3 * k + 2]);
      p.solidAngle[k] = static_cast<float>(weight);
    }
  }
  return p;
}

LevelPoints moments(const ImageView& level, double scale) {
  LevelPoints p;
  const int64_t n = static_cast<int64_t>(level.width) * level.height;
  const int64_t s = momentSplit(n);
  const int64_t total = n * s * s;
  p.count = (total + kPointLanes - 1) / kPointLanes * kPointLanes;
  for (auto* v : {&p.x, &p.y, &p.z, &p.r, &p.g, &p.b, &p.solidAngle}) v->assign(static_cast<size_t>(p.count), 0.0f);
  const int64_t rows = level.height * s, columns = level.width * s;
  int64_t k = 0;
  for (int64_t i = 0; i < rows; ++i) {
    const double a = i * kPi / rows, b = (i + 1) * kPi / rows;
    for (int64_t j = 0; j < columns; ++j) {
      const double phi0 = (static_cast<double>(j) / columns - 0.5) * kTwoPi;
      const double phi1 = (static_cast<double>(j + 1) / columns - 0.5) * kTwoPi;
      const Vec3 m = patchMoment(a, b, phi0, phi1);
      // Directions within a patch partly cancel, so this length is a little below the patch's true
      // solid angle; `solidAngle` holds this smaller value times `scale`.
      const double length = std::sqrt(dot(m, m));
      const Vec3 d = (1.0 / length) * m;
      const double weight = length * scale;
      // Whole-number division leads a patch back to its texel: with s = 4, patch row 7 reads texel
      // row 1.
      const float* texel = level.rgb + 3 * ((i / s) * level.width + j / s);
      p.x[k] = static_cast<float>(d.x);
      p.y[k] = static_cast<float>(d.y);
      p.z[k] = static_cast<float>(d.z);
      p.r[k] = static_cast<float>(weight * texel[0]);
      p.g[k] = static_cast<float>(weight * texel[1]);
      p.b[k] = static_cast<float>(weight * texel[2]);
      p.solidAngle[k] = static_cast<float>(weight);
      ++k;
    }
  }
  return p;
}

}  // namespace

LevelPoints levelPoints(const ImageView& level, double scale) { return points(level, scale); }

LevelPoints levelMoments(const ImageView& level, double scale) { return moments(level, scale); }

}  // namespace ibl::lighting
