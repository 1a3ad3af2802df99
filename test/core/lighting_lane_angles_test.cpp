// The lanes' arc tangent and image fractions (lane_angles.h) against the C
// library in double precision, and four lanes against one lane at a time,
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "lane_angles.h"

namespace {

using ibl::lighting::Lanes;
using ibl::lighting::atan2Lanes;
using ibl::lighting::imageFractionLanes;
using ibl::lighting::loadLanes;
using ibl::lighting::storeLanes;

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(LightingLaneAngles, Atan2IsWithinAFewFloatStepsInEveryOctantAndOnTheAxes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  double worst = 0.0;
  for (int k = 0; k < 200000; ++k) {
    float y = u(rng), x = u(rng);
    // Axes, diagonals and the octant edges at tan(pi / 8) too.
    if (k % 10 == 0) x = 0.0f;
    if (k % 10 == 1) y = 0.0f;
    if (k % 10 == 2) y = x;
    if (k % 10 == 3) y = -0.41421356f * x;
    const float got = atan2Lanes(y, x);
    const double want = std::atan2(static_cast<double>(y), static_cast<double>(x));
    worst = std::max(worst, std::fabs(got - want));
  }
  // About 2e-7 radians: a thousandth of a texel of a 4096-wide level.
  EXPECT_LT(worst, 4e-7);
  EXPECT_EQ(atan2Lanes(0.0f, 0.0f), 0.0f);
  EXPECT_NEAR(atan2Lanes(0.0f, -1.0f), 3.14159265f, 1e-6f);
  EXPECT_NEAR(atan2Lanes(-1e-30f, -1.0f), -3.14159265f, 1e-6f);
}

TEST(LightingLaneAngles, ImageFractionsMatchTheLibraryAndFourLanesGiveTheBitsOfOne) {
  std::mt19937 rng(11);
  std::normal_distribution<double> g(0.0, 1.0);
  double worstA = 0.0, worstB = 0.0;
  for (int k = 0; k < 50000; ++k) {
    float x[4], y[4], z[4];
    for (int l = 0; l < 4; ++l) {
      double d[3] = {g(rng), g(rng), g(rng)};
      // Near the poles and on the seam as well.
      if (k % 7 == 0 && l == 0) d[0] = d[2] = 1e-4 * d[0];
      if (k % 7 == 1 && l == 1) d[2] = 0.0;
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      x[l] = static_cast<float>(d[0] / len);
      y[l] = static_cast<float>(d[1] / len);
      z[l] = static_cast<float>(d[2] / len);
    }
    Lanes a, b;
    imageFractionLanes(loadLanes(x), loadLanes(y), loadLanes(z), a, b);
    float fa[4], fb[4];
    storeLanes(fa, a);
    storeLanes(fb, b);
    for (int l = 0; l < 4; ++l) {
      float oa, ob;
      imageFractionLanes(x[l], y[l], z[l], oa, ob);
      ASSERT_EQ(bitsOf(oa), bitsOf(fa[l])) << k << ", lane " << l;
      ASSERT_EQ(bitsOf(ob), bitsOf(fb[l])) << k << ", lane " << l;
      const double wantA = std::atan2(static_cast<double>(z[l]), static_cast<double>(x[l])) / (2 * M_PI) + 0.5;
      const double r = std::sqrt(static_cast<double>(x[l]) * x[l] + static_cast<double>(z[l]) * z[l]);
      const double wantB = std::atan2(r, static_cast<double>(y[l])) / M_PI;
      double da = std::fabs(fa[l] - wantA);
      da = std::min(da, 1.0 - da);  // the seam: 0 and 1 are the same azimuth
      worstA = std::max(worstA, da);
      worstB = std::max(worstB, std::fabs(fb[l] - wantB));
    }
  }
  EXPECT_LT(worstA, 2e-7);
  EXPECT_LT(worstB, 2e-7);
}

}  // namespace
