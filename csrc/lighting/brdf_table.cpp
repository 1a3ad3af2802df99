// The split-sum table of GGX with height-correlated Smith visibility and
// Schlick's Fresnel: for each (NdotV, roughness) the integral over light
// directions of the specular BRDF times NdotL splits into F0 * A + B.
// Estimated with GGX importance sampling of the half vector on a product
// grid, summed in double.
#include <algorithm>
#include <cmath>

#include "ggx.h"
#include "job.h"

namespace ibl::lighting {

namespace {

// Height-correlated Smith visibility G / (4 NdotL NdotV).
double smithVisibility(double nl, double nv, double a2) {
  return 0.5 / (nl * std::sqrt(nv * nv * (1.0 - a2) + a2) + nv * std::sqrt(nl * nl * (1.0 - a2) + a2));
}

void scaleAndBias(double nv, double roughness, int samples, float out[2]) {
  const double alpha = roughness * roughness, a2 = alpha * alpha;
  const double vx = std::sqrt(1.0 - nv * nv), vz = nv;  // view in the xz plane
  // A product grid: rings of the half vector's GGX mass, and in each
  // ring azimuths evenly over the arc whose reflected light is above the
  // surface (the integrand is even in the azimuth about v's plane). Within
  // the arc the integrand is smooth, so the midpoint rule converges fast.
  const int rings = std::max(1, static_cast<int>(std::lround(std::sqrt(static_cast<double>(samples)))));
  const int azimuths = std::max(1, samples / rings);
  double a = 0.0, b = 0.0;
  // Rings of GGX mass xi = 1 - (1 - t)^3 for t evenly spaced: denser
  // towards xi = 1, where the half vector sweeps most of the hemisphere.
  auto massAt = [](double t) { return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t); };
  for (int r = 0; r < rings; ++r) {
    const double mass = massAt((r + 1.0) / rings) - massAt(static_cast<double>(r) / rings);
    const double nh = ggxCosThetaH(massAt((r + 0.5) / rings), alpha);
    const double sh = std::sqrt(std::max(0.0, 1.0 - nh * nh));
    // n.l = 2 (v.h) (n.h) - n.v > 0 where cos psi > limit.
    const double denominator = 2.0 * nh * sh * vx;
    const double limit = denominator > 0.0 ? nv * (1.0 - 2.0 * nh * nh) / denominator : (nh > 0.0 ? -2.0 : 2.0);
    if (limit >= 1.0) continue;
    const double arc = limit <= -1.0 ? kPiD : std::acos(limit);
    double ringA = 0.0, ringB = 0.0;
    for (int m = 0; m < azimuths; ++m) {
      const double psi = arc * (m + 0.5) / azimuths;
      const double vh = vx * sh * std::cos(psi) + vz * nh;
      const double nl = 2.0 * vh * nh - vz;  // l = 2 (v.h) h - v, its z
      if (!(nl > 0.0) || !(vh > 0.0)) continue;
      // BRDF * NdotL / pdf, pdf = D NdotH / (4 VdotH), BRDF = D Vis F.
      const double g = smithVisibility(nl, nv, a2) * 4.0 * nl * vh / nh;
      const double fc = std::pow(1.0 - vh, 5.0);
      ringA += (1.0 - fc) * g;
      ringB += fc * g;
    }
    a += mass * ringA * (arc / kPiD) / azimuths;
    b += mass * ringB * (arc / kPiD) / azimuths;
  }
  out[0] = static_cast<float>(a);
  out[1] = static_cast<float>(b);
}

}  // namespace

Status brdfTable(int32_t size, int sampleCount, float* rg, Control& control) {
  if (sampleCount <= 0) sampleCount = kBrdfTableSamples;
  const int64_t n = size;
  Job job(control, n);
  return job.run(n, [&](int64_t i) {
    const double roughness = (static_cast<double>(i) + 0.5) / n;
    for (int64_t j = 0; j < n; ++j) {
      const double nv = (static_cast<double>(j) + 0.5) / n;
      scaleAndBias(nv, roughness, sampleCount, rg + 2 * (i * n + j));
    }
  });
}

}  // namespace ibl::lighting
