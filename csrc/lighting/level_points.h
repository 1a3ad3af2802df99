// A pyramid level as a list of points: the direction of each texel centre
// and its radiance times its solid angle, in structure-of-arrays form for
// the convolutions that sum a kernel of n.l over every texel of a level.
#ifndef LATLONG_IBL_LIGHTING_LEVEL_POINTS_H
#define LATLONG_IBL_LIGHTING_LEVEL_POINTS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry.h"
#include "lanes.h"
#include "lighting.h"

namespace ibl::lighting {

constexpr int kPointLanes = 8;

struct LevelPoints {
  // Padded to whole lanes with points of zero solid angle.
  std::vector<float> x, y, z, r, g, b, solidAngle;
  int64_t count = 0;
};

// The texel centres of `level`, radiance and solid angle times `scale`.
LevelPoints levelPoints(const ImageView& level, double scale);

// As levelPoints, each texel at its first moment instead: direction the
// mean of l over the texel, solid angle the length of the integral of l.
// Then n.l times that solid angle is the exact integral of n.l over the
// texel, so a cosine convolution is exact for texels above the horizon.
// A level of fewer than 128 x 64 texels is first split into up to 16 x 16
// patches per texel, each with its texel's radiance.
LevelPoints levelMoments(const ImageView& level, double scale);

// Sums kernel(n.l) * solid angle * radiance, and kernel(n.l) * solid angle
// when `weightSum` is given, over every point, eight at a time in two sets
// of lanes; the lanes are added in a fixed order. kernel maps Lanes to
// Lanes.
template <class Kernel>
void convolve(const LevelPoints& p, Vec3 n, Kernel kernel, float out[3], double* weightSum) {
  static_assert(kPointLanes == 8, "two Lanes per step");
  const Lanes nx = splat(static_cast<float>(n.x)), ny = splat(static_cast<float>(n.y)),
              nz = splat(static_cast<float>(n.z));
  Lanes ar[2] = {splat(0.0f), splat(0.0f)}, ag[2] = {ar[0], ar[0]}, ab[2] = {ar[0], ar[0]}, aw[2] = {ar[0], ar[0]};
  const float *x = p.x.data(), *y = p.y.data(), *z = p.z.data();
  const float *r = p.r.data(), *g = p.g.data(), *b = p.b.data(), *o = p.solidAngle.data();
  for (int64_t k = 0; k < p.count; k += kPointLanes) {
    for (int h = 0; h < 2; ++h) {
      const int64_t q = k + 4 * h;
      const Lanes c = kernel(nx * loadLanes(x + q) + ny * loadLanes(y + q) + nz * loadLanes(z + q));
      ar[h] += c * loadLanes(r + q);
      ag[h] += c * loadLanes(g + q);
      ab[h] += c * loadLanes(b + q);
      aw[h] += c * loadLanes(o + q);
    }
  }
  double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
  for (int l = 0; l < kPointLanes; ++l) {
    sr += ar[l / 4][l % 4];
    sg += ag[l / 4][l % 4];
    sb += ab[l / 4][l % 4];
    sw += aw[l / 4][l % 4];
  }
  out[0] = static_cast<float>(sr);
  out[1] = static_cast<float>(sg);
  out[2] = static_cast<float>(sb);
  if (weightSum) *weightSum = sw;
}

}  // namespace ibl::lighting

#endif
