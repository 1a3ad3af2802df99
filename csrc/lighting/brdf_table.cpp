// The split-sum table of GGX with height-correlated Smith visibility and
// Schlick's Fresnel: for each (NdotV, roughness) the integral over light
// directions of the specular BRDF times NdotL splits into F0 * A + B.
// Estimated with GGX importance sampling of the half vector on a
// Hammersley set, summed in double.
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
  double a = 0.0, b = 0.0;
  for (int i = 0; i < samples; ++i) {
    const double nh = ggxCosThetaH((i + 0.5) / samples, alpha);
    const double psi = 2.0 * 3.14159265358979323846 * radicalInverse2(static_cast<uint32_t>(i));
    const double sh = std::sqrt(std::max(0.0, 1.0 - nh * nh));
    const double hx = sh * std::cos(psi), hz = nh;
    const double vh = vx * hx + vz * hz;
    const double nl = 2.0 * vh * hz - vz;  // l = 2 (v.h) h - v, its z
    if (!(nl > 0.0) || !(vh > 0.0)) continue;
    // BRDF * NdotL / pdf, pdf = D NdotH / (4 VdotH), BRDF = D Vis F.
    const double g = smithVisibility(nl, nv, a2) * 4.0 * nl * vh / nh;
    const double fc = std::pow(1.0 - vh, 5.0);
    a += (1.0 - fc) * g;
    b += fc * g;
  }
  out[0] = static_cast<float>(a / samples);
  out[1] = static_cast<float>(b / samples);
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
