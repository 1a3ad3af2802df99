/*
 * Turns a roughness into a list of light directions, working ring by ring outwards from the
 * normal, where the samples of a ring share one polar angle, density and pyramid level and differ
 * only in azimuth.
 */
#include "ggx.h"

#include <algorithm>
#include <cmath>

namespace ibl::lighting {

int lobeRingSize(int count) {
  if (count < 256) return 8;
  if (count < 1024) return 16;
  return 32;
}

std::vector<LobeSample> ggxLobeSamples(double roughness, int count, double level0SolidAngle, int maxLevel) {
  const double alpha = roughness * roughness;
  const int ringSize = lobeRingSize(count);
  // Rounds up: 100 samples give 13 rings of 8, 104 in all, and a count of 0 still gives one ring.
  const int rings = std::max(1, (count + ringSize - 1) / ringSize);
  const int total = rings * ringSize;
  std::vector<LobeSample> samples;
  samples.reserve(static_cast<size_t>(total));
  for (int ring = 0; ring < rings; ++ring) {
    const double nh = ggxCosThetaH((ring + 0.5) / rings, alpha);
    // l = 2 (n.h) h - n: twice the half vector's polar angle, same azimuth.
    const double nl = 2.0 * nh * nh - 1.0;
    // Rings dropped here still count in `total`, so the density of the remaining ones stands.
    if (!(nl > 0.0)) continue;
    const double sinL = std::sqrt(std::max(0.0, 1.0 - nl * nl));
    // Density of l for n = v: D(h) (n.h) / (4 v.h) = D(h) / 4.
    const double pdf = ggxD(nh, alpha) / 4.0;
    const double sampleSolidAngle = 1.0 / (total * pdf);
    double level = 0.5 * std::log2(sampleSolidAngle / level0SolidAngle) + kSpecularLevelBias;
    // Negated so that NaN also becomes level 0.
    if (!(level > 0.0)) level = 0.0;
    if (level > maxLevel) level = maxLevel;
    const double turn = radicalInverse2(static_cast<uint32_t>(ring));
    for (int m = 0; m < ringSize; ++m) {
      const double psi = 2.0 * 3.14159265358979323846 * (m + turn) / ringSize;
      samples.push_back({sinL * std::cos(psi), sinL * std::sin(psi), nl, static_cast<float>(nl), level});
    }
  }
  return samples;
}

}  // namespace ibl::lighting
