// The split-sum table against its limits and against a quadrature of the
// BRDF written here (no sampling).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lighting.h"
#include "lighting_support.h"

namespace {

// (A, B) at NdotV and roughness by a midpoint rule over the hemisphere of
// light directions: integral of D Vis F NdotL dl with F = F0 + (1 - F0)
// (1 - VdotH)^5 split into F0 * A + B.
void quadratureAB(double nv, double roughness, double out[2]) {
  const double alpha = roughness * roughness, a2 = alpha * alpha;
  const lt::Dir v = {std::sqrt(1 - nv * nv), 0, nv};
  const int steps = 1200;
  double a = 0, b = 0;
  // Polar angle of l in steps fine near the normal (u = 1 - cos theta).
  for (int i = 0; i < steps; ++i) {
    const double ct = 1 - (i + 0.5) / steps, st = std::sqrt(1 - ct * ct);
    for (int k = 0; k < steps / 2; ++k) {
      const double phi = (k + 0.5) / (steps / 2) * lt::kPi;  // symmetric in phi: half, doubled
      const lt::Dir l = {st * std::cos(phi), st * std::sin(phi), ct};
      const lt::Dir h = lt::unit({v.x + l.x, v.y + l.y, v.z + l.z});
      const double nh = h.z, vh = lt::dotp(v, h), nl = ct;
      const double d = a2 / (lt::kPi * std::pow(nh * nh * (a2 - 1) + 1, 2));
      const double vis = 0.5 / (nl * std::sqrt(nv * nv * (1 - a2) + a2) + nv * std::sqrt(nl * nl * (1 - a2) + a2));
      const double fc = std::pow(1 - vh, 5);
      const double f = d * vis * nl * (1.0 / steps) * (2 * lt::kPi / steps) * 2;  // dOmega = d(cos) dphi
      a += f * (1 - fc);
      b += f * fc;
    }
  }
  out[0] = a;
  out[1] = b;
}

TEST(LightingBrdf, MatchesQuadratureOfTheBrdf) {
  const int32_t size = 16;
  std::vector<float> table(size * size * 2);
  lt::Quiet quiet;
  ASSERT_EQ(ibl::lighting::brdfTable(size, 0, table.data(), quiet), ibl::lighting::Status::ok);
  // Rough enough that the midpoint rule resolves the lobe.
  const int cells[][2] = {{15, 0}, {15, 15}, {8, 3}, {5, 12}, {11, 7}, {4, 1}};
  for (const auto& cell : cells) {
    const int i = cell[0], j = cell[1];
    double ref[2];
    quadratureAB((j + 0.5) / size, (i + 0.5) / size, ref);
    EXPECT_NEAR(table[2 * (i * size + j)], ref[0], 1e-3) << "row " << i << " column " << j;
    EXPECT_NEAR(table[2 * (i * size + j) + 1], ref[1], 1e-3) << "row " << i << " column " << j;
  }
}

TEST(LightingBrdf, SmoothSurfacesReflectEverythingAtFullFresnel) {
  // As roughness goes to 0 the lobe is a mirror: with F0 = 1, A + B = 1;
  // B is Schlick's (1 - NdotV)^5 term.
  const int32_t size = 256;
  std::vector<float> table(size * size * 2);
  lt::Quiet quiet;
  ASSERT_EQ(ibl::lighting::brdfTable(size, 0, table.data(), quiet), ibl::lighting::Status::ok);
  for (int j : {10, 60, 128, 250}) {
    const double nv = (j + 0.5) / size;
    const float a = table[2 * j], b = table[2 * j + 1];
    EXPECT_NEAR(a + b, 1.0, 2e-3) << "NdotV " << nv;
    EXPECT_NEAR(b, std::pow(1 - nv, 5), 2e-3) << "NdotV " << nv;
  }
  // A and B stay in [0, 1] and A + B falls with roughness at NdotV = 1/2.
  for (float v : table) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.002f);
  }
  EXPECT_GT(table[2 * (10 * size + 128)] + table[2 * (10 * size + 128) + 1],
            table[2 * (250 * size + 128)] + table[2 * (250 * size + 128) + 1]);
}

}  // namespace
