// The built-in test pattern (core/pattern.cpp): the source's values, and
// test1's rendering of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/envmap.h"
#include "core/latlong_ibl.h"
#include "core/pattern.h"

namespace {

using ibl::Rgb;

TEST(TestPattern, CapLobeAndDirectionSlot) {
  ibl::TestPattern p;
  EXPECT_TRUE(p.prefersAngles());
  Rgb pole = p.sampleAngles(0.0f, 1.0f);
  EXPECT_EQ(pole.r, 1.0f);
  EXPECT_EQ(pole.g, 1.0f);
  EXPECT_EQ(pole.b, 1.0f);
  // The cap ends where cos(theta) = 0.8.
  EXPECT_GT(p.sampleAngles(std::acos(0.8f) - 0.01f, 0.0f).r, 0.0f);
  // The 0.01 rad margins on either side of acos(0.8), about 0.6435, keep rounding in acos and cos
  // from deciding which side of the edge a probe falls on.
  EXPECT_EQ(p.sampleAngles(std::acos(0.8f) + 0.01f, 0.0f).r, 0.0f);
  // The lobe peaks at theta = pi/2, phi = 2.5 and is gone on the other side.
  EXPECT_NEAR(p.sampleAngles(ibl::kPi / 2.0f, 2.5f).r, 1.0f, 1e-6f);
  EXPECT_EQ(p.sampleAngles(ibl::kPi / 2.0f, 2.5f - ibl::kPi).r, 0.0f);
  EXPECT_EQ(p.sampleAngles(ibl::kPi, 2.5f).r, 0.0f);
  // A NaN term counts as 0.
  EXPECT_EQ(p.sampleAngles(std::numeric_limits<float>::quiet_NaN(), 0.0f).r, 0.0f);
  // At theta = 0 the cap alone gives 1, so the NaN azimuth spoils only the lobe's term and the sum
  // stays 1.
  EXPECT_EQ(p.sampleAngles(0.0f, std::numeric_limits<float>::quiet_NaN()).r, 1.0f);
  Rgb d = p.sampleDirection(0.3f, -0.5f, 0.8f);
  EXPECT_EQ(d.r, 0.5f);
  EXPECT_EQ(d.g, 0.0f);
  EXPECT_EQ(d.b, 0.0f);
}

TEST(TestPattern, ValuesLieInZeroToOne) {
  ibl::TestPattern p;
  for (int i = 0; i <= 200; ++i) {
    for (int j = 0; j <= 400; ++j) {
      // Both ends are included, so the 201 x 401 grid covers the poles and both sides of the
      // azimuth seam. ASSERT stops at the first bad point instead of reporting thousands.
      const float theta = ibl::kPi * i / 200.0f;
      const float phi = -ibl::kPi + ibl::kTwoPi * j / 400.0f;
      Rgb v = p.sampleAngles(theta, phi);
      ASSERT_GE(v.r, 0.0f) << theta << "," << phi;
      ASSERT_LE(v.r, 1.0f) << theta << "," << phi;
      ASSERT_EQ(v.r, v.g);
      ASSERT_EQ(v.r, v.b);
    }
  }
}

TEST(RenderTestPattern, FourByTwo) {
  // The image needs 4 x 2 x 3 = 24 floats, or 96 bytes; the three extra 7s reveal a write past the
  // end. Row 0 is the pole, all cap. Row 1 is the equator, where only column 0 reaches the lobe,
  // at about 0.2046.
  std::vector<float> image(24 + 3, 7.0f);
  ibl::renderTestPattern(image.data(), 4, 2, 96);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(image[k], 1.0f) << k;
  const float lobe = image[12];
  EXPECT_NEAR(lobe, -4.0 * std::cos(2.5) - 3.0, 1e-6);
  EXPECT_EQ(image[13], lobe);
  EXPECT_EQ(image[14], lobe);
  for (int k = 15; k < 24; ++k) EXPECT_EQ(image[k], 0.0f) << k;
  EXPECT_EQ(image[24], 7.0f);
}

}  // namespace
