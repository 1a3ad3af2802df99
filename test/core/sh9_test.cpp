// Spherical harmonics (core/sh9.cpp): the basis and its constants, the
// projection, the matrix form and the re-rendering, also against the literal
// build's texel loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/envmap.h"
#include "core/sh9.h"
#include "reference/envmap.h"
#include "same_texel.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

uint64_t bitsOf(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Deterministic floats in [lo, hi).
std::vector<float> randomFloats(size_t n, uint32_t seed, float lo, float hi) {
  std::vector<float> v(n);
  for (auto& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  }
  return v;
}

const double kPiDouble = 3.141592653589793;

}  // namespace

TEST(Sh9Constants, EqualTheDoubleValuesOfTheirClosedForms) {
  EXPECT_EQ(bitsOf(ibl::K0), bitsOf(1.0 / (2.0 * std::sqrt(kPiDouble))));
  EXPECT_EQ(bitsOf(ibl::K1), bitsOf(std::sqrt(3.0 / (4.0 * kPiDouble))));
  EXPECT_EQ(bitsOf(ibl::K20), bitsOf(0.25 * std::sqrt(5.0 / kPiDouble)));
  EXPECT_EQ(bitsOf(ibl::K21), bitsOf(0.5 * std::sqrt(15.0 / kPiDouble)));
  EXPECT_EQ(bitsOf(ibl::K22), bitsOf(0.25 * std::sqrt(15.0 / kPiDouble)));
  // The decimal values the constants are known by.
  EXPECT_EQ(bitsOf(ibl::K0), bitsOf(0.28209479177387814));
  EXPECT_EQ(bitsOf(ibl::K1), bitsOf(0.4886025119029199));
  EXPECT_EQ(bitsOf(ibl::K20), bitsOf(0.31539156525252005));
  EXPECT_EQ(bitsOf(ibl::K21), bitsOf(1.0925484305920792));
  EXPECT_EQ(bitsOf(ibl::K22), bitsOf(0.5462742152960396));
  // pi in the projection is the float pi widened, not the double pi.
  EXPECT_EQ(bitsOf(ibl::kPiF64), bitsOf(static_cast<double>(3.14159274f)));
  EXPECT_NE(ibl::kPiF64, kPiDouble);
}

// Several directions, since a regrouped product such as x * (K21 * y) agrees
// with (x * K21) * y at many of them.
TEST(ShBasis, ValidPairsPairMWithXYZAsTabled) {
  std::vector<float> angles = randomFloats(48, 5, -3.2f, 3.2f);
  for (size_t a = 0; a < angles.size(); a += 2) {
    const double theta = std::fabs(angles[a]), phi = angles[a + 1];
    const double s = std::sin(theta);
    const double x = std::cos(phi) * s, y = std::sin(phi) * s, z = std::cos(theta);
    struct Case {
      int l, m;
      double value;
    } cases[] = {
        {0, 0, ibl::K0},
        {1, -1, x * ibl::K1},
        {1, 0, z * ibl::K1},
        {1, 1, y * ibl::K1},
        {2, -2, (x * ibl::K21) * y},
        {2, -1, (y * ibl::K21) * z},
        {2, 0, ((z * 3.0) * z - 1.0) * ibl::K20},
        {2, 1, (x * ibl::K21) * z},
        {2, 2, (x * x - y * y) * ibl::K22},
        {0, 7, ibl::K0},  // m is not examined in band 0
        {0, -3, ibl::K0},
    };
    for (const Case& c : cases) {
      testing::internal::CaptureStdout();
      double value = ibl::shBasis(c.l, c.m, theta, phi);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.l << "," << c.m;
      EXPECT_EQ(bitsOf(value), bitsOf(c.value)) << c.l << "," << c.m << " at " << theta << "," << phi;
    }
  }
}

TEST(ShBasis, InvalidPairsPrintTheirMessage) {
  struct Case {
    int l, m;
    const char* message;
  } cases[] = {
      {1, -2, "error!\n"},      {1, 2, "error!\n"},       {1, INT32_MIN, "error!\n"},
      {2, -3, "lv 2 m error\n"}, {2, 3, "lv 2 m error\n"}, {3, 0, "error1\n"},
      {-1, 0, "error1\n"},      {INT32_MAX, 1, "error1\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    ibl::shBasis(c.l, c.m, 0.5, 0.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.l << "," << c.m;
  }
}

// The projection, written out in the stated arithmetic: the row angle as
// (i * pi_f) / height in floats, the azimuth, weights and sums in doubles.
// Height 7 is chosen because (i * pi_f) / 7 and (i / 7) * pi_f differ in
// five of its rows.
TEST(ProjectSh, MatchesTheStatedArithmeticBitForBit) {
  const int32_t width = 5, height = 7;
  std::vector<float> image = randomFloats(width * height * 3, 7, -1.0f, 3.0f);
  ibl::EquirectMap map(image.data(), width, height);
  float out[27];
  testing::internal::CaptureStdout();
  ASSERT_TRUE(map.computeSh9(out, 108));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const int pairs[9][2] = {{0, 0},  {1, -1}, {1, 0}, {1, 1}, {2, -2},
                           {2, -1}, {2, 0},  {2, 1}, {2, 2}};
  for (int n = 0; n < 9; ++n) {
    double sum[3] = {0.0, 0.0, 0.0}, w = 0.0;
    for (int i = 0; i < height; ++i) {
      float thetaF = (static_cast<float>(i) * 3.14159274f) / static_cast<float>(height);
      double theta = thetaF;
      double s = std::sin(theta);
      for (int k = 0; k < width; ++k) {
        w = w + s;
        double phi = ((static_cast<double>(k) / width) - 0.5) * -2.0 * 3.1415927410125732;
        double f = ibl::shBasis(pairs[n][0], pairs[n][1], theta, phi) * s;
        for (int c = 0; c < 3; ++c) {
          sum[c] = sum[c] + static_cast<double>(image[(i * width + k) * 3 + c]) * f;
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      float expected = static_cast<float>(((sum[c] * 4.0) * 3.1415927410125732) / w);
      EXPECT_EQ(bitsOf(out[3 * n + c]), bitsOf(expected)) << "n=" << n << " c=" << c;
    }
  }
}

TEST(ComputeSh9, RefusesShortBuffersWithoutWriting) {
  float image[4 * 2 * 3] = {};
  ibl::EquirectMap map(image, 4, 2);
  for (int32_t bytes : {107, 0, -1, INT32_MIN}) {
    float out[27];
    std::memset(out, 0x5a, sizeof out);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(map.computeSh9(out, bytes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error buffer too small! " + std::to_string(bytes) + ":108\n");
    for (float f : out) EXPECT_EQ(bitsOf(f), 0x5a5a5a5au);
  }
}

TEST(ShToMatrices, RefusesShortBuffersWithoutWriting) {
  float sh[27] = {};
  for (int32_t bytes : {191, 0, -192}) {
    float out[48];
    std::memset(out, 0x5a, sizeof out);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ibl::shToMatrices(sh, out, bytes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "buffer too small :" + std::to_string(bytes) + ":192\n");
    for (float f : out) EXPECT_EQ(bitsOf(f), 0x5a5a5a5au);
  }
  float out[49];
  std::memset(out, 0x5a, sizeof out);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ibl::shToMatrices(sh, out, 192));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(bitsOf(out[48]), 0x5a5a5a5au);
}

TEST(ShToMatrices, EntryArithmetic) {
  // Zero coefficients: (1,1) is (-L8) * K22 - L6 * K20 = -0 - 0 = -0, while
  // (0,0) and the rest of the lower triangle are +0.
  float sh[27] = {};
  float out[48];
  ASSERT_TRUE(ibl::shToMatrices(sh, out, 192));
  for (int c = 0; c < 3; ++c) {
    for (int e = 0; e < 16; ++e) {
      EXPECT_EQ(bitsOf(out[16 * c + e]), e == 5 ? 0x80000000u : 0u) << "channel " << c << " entry " << e;
    }
  }

  // (2,2) doubles L6 as a float: 2e38 doubled overflows to +inf, although
  // the product with K20 taken in doubles would be finite.
  for (int c = 0; c < 3; ++c) sh[3 * 6 + c] = 2e38f;
  ASSERT_TRUE(ibl::shToMatrices(sh, out, 192));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[16 * c + 10], INFINITY);
    EXPECT_EQ(out[16 * c + 0], static_cast<float>(0.0 * ibl::K22 - static_cast<double>(2e38f) * ibl::K20));
  }

  // Every entry of random coefficients: double products, rounded once.
  std::vector<float> r = randomFloats(27, 3, -2.0f, 2.0f);
  ASSERT_TRUE(ibl::shToMatrices(r.data(), out, 192));
  for (int c = 0; c < 3; ++c) {
    auto L = [&](int n) { return static_cast<double>(r[3 * n + c]); };
    const float expected[16] = {
        static_cast<float>(L(8) * ibl::K22 - L(6) * ibl::K20), 0, 0, 0,
        static_cast<float>(L(4) * ibl::K21), static_cast<float>(-L(8) * ibl::K22 - L(6) * ibl::K20), 0, 0,
        static_cast<float>(L(7) * ibl::K21), static_cast<float>(L(5) * ibl::K21),
        static_cast<float>(static_cast<double>(r[18 + c] * 2.0f) * ibl::K20), 0,
        static_cast<float>(L(1) * ibl::K1), static_cast<float>(L(3) * ibl::K1),
        static_cast<float>(L(2) * ibl::K1), static_cast<float>(L(0) * ibl::K0)};
    for (int e = 0; e < 16; ++e) {
      EXPECT_EQ(bitsOf(out[16 * c + e]), bitsOf(expected[e])) << "channel " << c << " entry " << e;
    }
  }

  // NaN coefficients leave the upper triangle +0.
  for (float& f : sh) f = NAN;
  ASSERT_TRUE(ibl::shToMatrices(sh, out, 192));
  for (int c = 0; c < 3; ++c) {
    for (int e : {1, 2, 3, 6, 7, 11}) EXPECT_EQ(bitsOf(out[16 * c + e]), 0u);
    for (int e : {0, 4, 5, 8, 9, 10, 12, 13, 14, 15}) EXPECT_TRUE(std::isnan(out[16 * c + e]));
  }
}

// The re-rendering, written out in 32-bit floats with the stated brackets,
// on a height (7) where the quotient-first row angle differs from the
// product-first one.
TEST(RenderShRadiance, MatchesTheStatedArithmeticBitForBit) {
  const int32_t width = 6, height = 7;
  std::vector<float> m = randomFloats(48, 11, -1.0f, 1.0f);
  std::vector<float> image(width * height * 3, NAN);  // nothing is read from it
  ibl::EquirectMap map(image.data(), width, height);
  testing::internal::CaptureStdout();
  map.renderShRadiance(m.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  int clamped = 0;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      float theta = (static_cast<float>(i) / static_cast<float>(height)) * 3.14159274f;
      float phi = ((static_cast<float>(j) / static_cast<float>(width) - 0.5f) * 2.0f) * 3.14159274f;
      float s = std::sin(theta);
      float x = std::cos(phi) * s;
      float y = -(std::sin(phi) * s);
      float z = std::cos(theta);
      for (int c = 0; c < 3; ++c) {
        const float* M = m.data() + 16 * c;
        float row[4];
        for (int r = 0; r < 4; ++r) {
          float xm = x * M[4 * r], ym = y * M[4 * r + 1], zm = z * M[4 * r + 2];
          row[r] = ((xm + ym) + zm) + M[4 * r + 3];
        }
        float xr = x * row[0], yr = y * row[1], zr = z * row[2];
        float value = ((xr + yr) + zr) + row[3];
        if (value < 0.0f) {
          value = 0.0f;
          ++clamped;
        }
        EXPECT_EQ(bitsOf(image[(i * width + j) * 3 + c]), bitsOf(value))
            << "texel " << i << "," << j << " channel " << c;
      }
    }
  }
  EXPECT_GT(clamped, 0);
}

TEST(RenderShRadiance, ClampsNegativesToPlusZeroAndKeepsMinusZeroAndNaN) {
  const int32_t width = 8, height = 4;
  std::vector<float> image(width * height * 3, 1.0f);
  ibl::EquirectMap map(image.data(), width, height);

  // All entries -0: in the octant x, y, z > 0 every product and sum is -0,
  // which the clamp leaves alone. Row 1, column 3 lies there (theta = pi/4,
  // rendering azimuth -pi/4, y negated).
  float minusZero[48];
  for (float& f : minusZero) f = -0.0f;
  map.renderShRadiance(minusZero);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(bitsOf(image[(1 * width + 3) * 3 + c]), 0x80000000u);

  // A negative constant term: every texel +0.
  float negative[48] = {};
  for (int c = 0; c < 3; ++c) negative[16 * c + 15] = -1.0f;
  map.renderShRadiance(negative);
  for (float f : image) EXPECT_EQ(bitsOf(f), 0u);

  // NaN stays NaN.
  float nan[48];
  for (float& f : nan) f = NAN;
  map.renderShRadiance(nan);
  for (float f : image) EXPECT_TRUE(std::isnan(f));
}

TEST(RenderShRadiance, WritesNoTexelForAnEmptyOrNegativeGrid) {
  float m[48] = {};
  m[15] = 1.0f;
  for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, 3}, std::pair{3, -2}, std::pair{-2, -3}}) {
    float image[18];
    std::memset(image, 0x5a, sizeof image);
    ibl::EquirectMap map(image, w, h);
    map.renderShRadiance(m);
    for (float f : image) EXPECT_EQ(bitsOf(f), 0x5a5a5a5au) << w << " x " << h;
  }
}

// Large images take stores that bypass the caches, in 32- or 16-byte pieces
// as each row's start allows: rows of 1030 texels are 12360 bytes, so row
// starts step through every alignment, and each base offset shifts them.
TEST(RenderShRadianceTest, LargeImagesAtEveryAlignmentMatchTheLiteralLoop) {
  const int32_t width = 1030, height = 400;
  const size_t floats = static_cast<size_t>(width) * height * 3;
  std::mt19937 engine(3u);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  float matrices[48];
  for (float& m : matrices) m = value(engine);
  std::vector<float> mine(floats + 16), theirs(floats);
  ibl::reference::EquirectMap(theirs.data(), width, height).renderShRadiance(matrices);
  for (size_t offset : {0, 1, 2, 4}) {
    float* image = mine.data() + offset;
    std::fill(mine.begin(), mine.end(), 7.0f);
    ibl::EquirectMap(image, width, height).renderShRadiance(matrices);
    for (size_t t = 0; t < floats / 3; ++t) {
      ASSERT_TRUE(sameTexel(image + 3 * t, &theirs[3 * t])) << "offset " << offset << ", texel " << t;
    }
    for (size_t f = floats + offset; f < mine.size(); ++f) ASSERT_EQ(mine[f], 7.0f);
  }
}
