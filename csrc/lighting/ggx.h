// The GGX lobe for normal = view = reflection direction, as a fixed set of
// importance samples with the pyramid level each one reads (filtered
// importance sampling).
#ifndef LATLONG_IBL_LIGHTING_GGX_H
#define LATLONG_IBL_LIGHTING_GGX_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace ibl::lighting {

// Offset added to every sample's level (0: the level whose texels have
// the sample's solid angle).
constexpr double kSpecularLevelBias = 0.0;

constexpr double kPiD = 3.14159265358979323846;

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
  double ringInner;  // inner edge of the sample's ring, radians from the normal
};

// The lobe at `roughness` (> 0) for n = v as rings of equally spaced
// azimuths about the normal, out to the horizon. Near the normal each ring
// holds at most a quarter of the GGX mass; further out each is at most
// `widen` times as wide as its inner radius, so the lobe's long tail (which
// carries a sun far from the reflection direction) is sampled too. Each ring
// has azimuths spaced about its width, so each sample stands for a cell of
// the ring: its weight is the ring's GGX mass times mean n.l over the
// azimuths, and it reads the pyramid level whose texels have the cell's
// solid angle (level0SolidAngle: the mean texel solid angle of level 0),
// within [0, maxLevel], and never finer than a ring further in. The
// azimuths of ring k are turned by the radical
// inverse of k. Evenly spaced azimuths make the pattern symmetric about the
// normal: the prefilter keeps mean radiance and the direction of lights.
std::vector<LobeSample> ggxLobeSamples(double roughness, double widen, double level0SolidAngle, int maxLevel);

// The widening used by default: 0.075 / roughness within [0.3, 0.7].
double defaultRingWidening(double roughness);

// As ggxLobeSamples with the widening set for about `count` samples (the
// default widening when count is 0).
std::vector<LobeSample> ggxLobeSamplesNear(double roughness, int count, double level0SolidAngle, int maxLevel);

}  // namespace ibl::lighting

#endif
