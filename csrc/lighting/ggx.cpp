#include "ggx.h"

#include <algorithm>
#include <cmath>

namespace ibl::lighting {

namespace {

constexpr double kHalfPi = 1.57079632679489661923;

// GGX probability that the reflected direction lies within angle theta of
// the normal (n = v), and its inverse.
double lobeMassWithin(double theta, double alpha) {
  const double c = std::cos(0.5 * theta);
  const double c2 = c * c;
  return (1.0 - c2) / (1.0 + (alpha * alpha - 1.0) * c2);
}

double angleOfMass(double xi, double alpha) { return 2.0 * std::acos(ggxCosThetaH(std::min(xi, 1.0), alpha)); }

// Rings of the core hold at most this share of the lobe's mass.
constexpr double kCoreRingMass = 0.25;
// The azimuths of a ring are spaced this many times its width.
constexpr double kAzimuthSpacing = 1.2;
constexpr int kMinAzimuths = 8;
constexpr int kMaxAzimuths = 256;

std::vector<double> ringEdges(double alpha, double widen) {
  // Out to the core's radius, rings by mass; beyond, each ring at most
  // `widen` times as wide as its inner radius.
  const double core = 2.0 * alpha;
  std::vector<double> edges{0.0};
  while (edges.back() < kHalfPi) {
    const double b = edges.back();
    const double byMass = angleOfMass(lobeMassWithin(b, alpha) + kCoreRingMass, alpha);
    double next = std::min(byMass, b + widen * std::max(b, core));
    if (!(next > b)) next = kHalfPi;
    // No sliver of a ring at the horizon: the last ring reaches it.
    if (next + 0.5 * (next - b) >= kHalfPi) next = kHalfPi;
    edges.push_back(next);
  }
  return edges;
}

}  // namespace

double defaultRingWidening(double roughness) { return std::min(0.7, std::max(0.3, 0.075 / roughness)); }

std::vector<LobeSample> ggxLobeSamples(double roughness, double widen, double level0SolidAngle, int maxLevel) {
  const double alpha = roughness * roughness;
  const std::vector<double> edges = ringEdges(alpha, widen);
  std::vector<LobeSample> samples;
  double coarsest = 0.0;
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    const double b0 = edges[k], b1 = edges[k + 1];
    const double m0 = lobeMassWithin(b0, alpha), m1 = lobeMassWithin(b1, alpha);
    // The ring's weight (lobe mass times n.l) and its weighted mean angle.
    constexpr int kSteps = 16;
    double weight = 0.0, angle = 0.0;
    for (int s = 0; s < kSteps; ++s) {
      const double theta = angleOfMass(m0 + (s + 0.5) / kSteps * (m1 - m0), alpha);
      const double w = (m1 - m0) / kSteps * std::cos(theta);
      weight += w;
      angle += w * theta;
    }
    if (!(weight > 0.0)) continue;
    angle /= weight;
    const double wanted = std::ceil(2.0 * kPiD * std::sin(angle) / (kAzimuthSpacing * (b1 - b0)));
    const int azimuths = static_cast<int>(std::min<double>(kMaxAzimuths, std::max<double>(kMinAzimuths, wanted)));
    // Each sample stands for 1/azimuths of the ring: its footprint, and the
    // level whose texels have that solid angle.
    const double cell = 2.0 * kPiD * (std::cos(b0) - std::cos(b1)) / azimuths;
    double level = std::floor(0.5 * std::log2(cell / level0SolidAngle) + kSpecularLevelBias + 0.5);
    if (!(level > 0.0)) level = 0.0;
    if (level > maxLevel) level = maxLevel;
    level = std::max(level, coarsest);
    coarsest = level;
    const double turn = radicalInverse2(static_cast<uint32_t>(k));
    const double sinL = std::sin(angle), cosL = std::cos(angle);
    for (int m = 0; m < azimuths; ++m) {
      const double psi = 2.0 * kPiD * (m + turn) / azimuths;
      samples.push_back(
          {sinL * std::cos(psi), sinL * std::sin(psi), cosL, static_cast<float>(weight / azimuths), level, b0});
    }
  }
  return samples;
}

std::vector<LobeSample> ggxLobeSamplesNear(double roughness, int count, double level0SolidAngle, int maxLevel) {
  const double widen = defaultRingWidening(roughness);
  std::vector<LobeSample> samples = ggxLobeSamples(roughness, widen, level0SolidAngle, maxLevel);
  if (count <= 0) return samples;
  // The count falls about as the square of the widening.
  for (int round = 0; round < 2; ++round) {
    const double ratio = static_cast<double>(samples.size()) / count;
    if (ratio > 0.8 && ratio < 1.25) break;
    const double next = std::min(4.0, std::max(0.02, widen * std::sqrt(ratio)));
    samples = ggxLobeSamples(roughness, next, level0SolidAngle, maxLevel);
  }
  return samples;
}

}  // namespace ibl::lighting
