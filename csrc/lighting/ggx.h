// The GGX lobe for normal = view = reflection direction, as a fixed set of
// importance samples with the pyramid level each one reads (filtered
// importance sampling).
#ifndef LATLONG_IBL_LIGHTING_GGX_H
#define LATLONG_IBL_LIGHTING_GGX_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace ibl::lighting {

// Offset added to every sample's level. Positive values trade a little
// extra blur for smoothness between samples.
constexpr double kSpecularLevelBias = 1.0;

// The coarsest pyramid level samples read is the first of at most this many
// rows (11.25 degree texels): coarser levels lose where a light sits inside
// their texels, so rough lobes take more samples instead.
constexpr int32_t kSpecularCoarsestHeight = 16;

// Point i of the n-point Hammersley set: ((i + 1/2) / n, bits of i reversed).
inline double radicalInverse2(uint32_t i) {
  i = (i << 16) | (i >> 16);
  i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
  i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
  i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
  i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
  return static_cast<double>(i) * (1.0 / 4294967296.0);
}

// GGX normal distribution at cos(theta_h) = nh for alpha = roughness^2.
inline double ggxD(double nh, double alpha) {
  const double a2 = alpha * alpha;
  const double d = nh * nh * (a2 - 1.0) + 1.0;
  return a2 / (3.14159265358979323846 * d * d);
}

// cos(theta_h) of the GGX half vector for uniform xi in [0, 1).
inline double ggxCosThetaH(double xi, double alpha) {
  const double a2 = alpha * alpha;
  return std::sqrt((1.0 - xi) / (1.0 + (a2 - 1.0) * xi));
}

// One sample: the light direction in the frame (tangent, bitangent,
// normal), its weight n.l, and the pyramid level it reads.
struct LobeSample {
  double x, y, z;
  float weight;
  double level;
};

// The lobe at `roughness` (> 0) as rings of equally spaced azimuths, about
// `count` samples in all (rounded to whole rings): ring k at the GGX
// half-vector angle of the stratum (k + 1/2) / rings, its azimuths turned by
// the radical inverse of k. Evenly spaced azimuths make the pattern
// symmetric about the normal, so the prefilter keeps the mean radiance and
// the direction of lights. Samples below the surface (n.l <= 0) are left
// out. The level of a sample with density p is
// 1/2 log2(1 / (count p) / level0SolidAngle) + kSpecularLevelBias, within
// [0, maxLevel].
std::vector<LobeSample> ggxLobeSamples(double roughness, int count, double level0SolidAngle, int maxLevel);

// Azimuths per ring for a lobe of `count` samples.
int lobeRingSize(int count);

}  // namespace ibl::lighting

#endif
