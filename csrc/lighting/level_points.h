// A pyramid level as a list of points: the direction of each texel centre
// and its radiance times its solid angle, in structure-of-arrays form for
// the convolutions that sum a kernel of n.l over every texel of a level.
#ifndef LATLONG_IBL_LIGHTING_LEVEL_POINTS_H
#define LATLONG_IBL_LIGHTING_LEVEL_POINTS_H

#include <cstdint>
#include <vector>

#include "geometry.h"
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
LevelPoints levelMoments(const ImageView& level, double scale);

// Sums kernel(n.l) * solid angle * radiance, and kernel(n.l) * solid angle
// when `weightSum` is given, over every point, in lanes the compiler can
// keep in vector registers; the lanes are added in a fixed order.
template <class Kernel>
void convolve(const LevelPoints& p, Vec3 n, Kernel kernel, float out[3], double* weightSum) {
  const float nx = static_cast<float>(n.x), ny = static_cast<float>(n.y), nz = static_cast<float>(n.z);
  float ar[kPointLanes] = {}, ag[kPointLanes] = {}, ab[kPointLanes] = {}, aw[kPointLanes] = {};
  const float *x = p.x.data(), *y = p.y.data(), *z = p.z.data();
  const float *r = p.r.data(), *g = p.g.data(), *b = p.b.data(), *o = p.solidAngle.data();
  for (int64_t k = 0; k < p.count; k += kPointLanes) {
    for (int l = 0; l < kPointLanes; ++l) {
      const float c = kernel(nx * x[k + l] + ny * y[k + l] + nz * z[k + l]);
      ar[l] += c * r[k + l];
      ag[l] += c * g[k + l];
      ab[l] += c * b[k + l];
      aw[l] += c * o[k + l];
    }
  }
  double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
  for (int l = 0; l < kPointLanes; ++l) {
    sr += ar[l];
    sg += ag[l];
    sb += ab[l];
    sw += aw[l];
  }
  out[0] = static_cast<float>(sr);
  out[1] = static_cast<float>(sg);
  out[2] = static_cast<float>(sb);
  if (weightSum) *weightSum = sw;
}

}  // namespace ibl::lighting

#endif
