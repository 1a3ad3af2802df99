// Filtered lookups in a radiance pyramid: bilinear within a level,
// linear between the two levels around a fractional level.
#ifndef LATLONG_IBL_LIGHTING_LOOKUP_H
#define LATLONG_IBL_LIGHTING_LOOKUP_H

#include "geometry.h"
#include "lighting.h"

namespace ibl::lighting {

// acc += weight * radiance of `pyramid` towards f at fractional `level`.
inline void addTrilinear(const RadiancePyramid& pyramid, ImageFraction f, double level, float weight, float acc[3]) {
  const LevelPair p = levelPair(level, pyramid.levelCount());
  addBilinear(pyramid.level(p.level0), pyramid.rowBend(p.level0), f, weight * p.weight0, acc);
  if (p.weight1 > 0.0f) addBilinear(pyramid.level(p.level1), pyramid.rowBend(p.level1), f, weight * p.weight1, acc);
}

// Pyramid level whose texels match a texel of solid angle `solidAngle`.
inline double matchingLevel(const RadiancePyramid& pyramid, double solidAngle) {
  const ImageView base = pyramid.level(0);
  return levelForSolidAngle(solidAngle, meanTexelSolidAngle(base.width, base.height));
}

}  // namespace ibl::lighting

#endif
