// The equirectangular map (core/envmap.cpp): bilinear lookup, lookups by
// angles and by direction, the direction table (also against the literal
// build's) and rasterising a source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/envmap.h"
#include "reference/envmap.h"

namespace {

using ibl::EquirectMap;
using ibl::Rgb;
using ibl::Vec3;

// An image whose texel (i, j) is (j, i, 100 * i + j): every lookup shows the
// column and row position that it blended.
std::vector<float> rampImage(int32_t width, int32_t height) {
  // Casting the first factor to size_t makes the whole product 64-bit on common 64-bit platforms,
  // where int32_t arithmetic would overflow for large sizes.
  std::vector<float> image(static_cast<size_t>(width) * height * 3);
  for (int32_t i = 0; i < height; ++i) {
    for (int32_t j = 0; j < width; ++j) {
      float* t = &image[(static_cast<size_t>(i) * width + j) * 3];
      t[0] = static_cast<float>(j);
      t[1] = static_cast<float>(i);
      // The third channel tells texels apart by itself while width is at most 100; r and g then
      // show which axis went wrong.
      t[2] = static_cast<float>(100 * i + j);
    }
  }
  return image;
}

// Exact comparison works because ramp values are small integers, which float holds without
// rounding. The image is row-major, so width alone finds a texel; note that the row comes before
// the column here, while sampleBilinear takes the horizontal coordinate first.
void expectTexel(const Rgb& value, const std::vector<float>& image, int32_t width, int32_t i,
                 int32_t j) {
  const float* t = &image[(static_cast<size_t>(i) * width + j) * 3];
  EXPECT_EQ(value.r, t[0]) << "texel " << i << "," << j;
  EXPECT_EQ(value.g, t[1]) << "texel " << i << "," << j;
  EXPECT_EQ(value.b, t[2]) << "texel " << i << "," << j;
}

// Coordinates run over texel positions from 0 to width - 1 and 0 to height - 1, so 1.0 lands on
// the last texel itself. There is no further column or row to blend with, and a lookup that read
// one would go past the image.
TEST(SampleBilinear, CornersAndEdgesReturnTheEdgeTexelUnblended) {
  const int32_t w = 5, h = 3;
  std::vector<float> image = rampImage(w, h);
  EquirectMap map(image.data(), w, h);
  expectTexel(map.sampleBilinear(0.0f, 0.0f), image, w, 0, 0);
  expectTexel(map.sampleBilinear(1.0f, 0.0f), image, w, 0, w - 1);
  expectTexel(map.sampleBilinear(0.0f, 1.0f), image, w, h - 1, 0);
  expectTexel(map.sampleBilinear(1.0f, 1.0f), image, w, h - 1, w - 1);
  // Exact texel positions inside the image return the texel itself.
  expectTexel(map.sampleBilinear(0.5f, 0.5f), image, w, 1, 2);
  // 0.25 * (5 - 1) is column 1 and 1.0 * (3 - 1) is row 2, both whole numbers, so the blend
  // weights are zero.
  expectTexel(map.sampleBilinear(0.25f, 1.0f), image, w, 2, 1);
}

// The position is 0.5 * (4 - 1) = 1.5 across and 0.5 * (2 - 1) = 0.5 down.
TEST(SampleBilinear, FourByTwoCentreBlendsColumnsOneAndTwoOfBothRows) {
  std::vector<float> image = rampImage(4, 2);
  EquirectMap map(image.data(), 4, 2);
  Rgb v = map.sampleBilinear(0.5f, 0.5f);
  EXPECT_EQ(v.r, 1.5f);  // columns 1 and 2, tx = 0.5
  EXPECT_EQ(v.g, 0.5f);  // rows 0 and 1, ty = 0.5
  // Row 0 blends 1 and 2 to 1.5, row 1 blends 101 and 102 to 101.5, and halfway between them is
  // 51.5. All these values are exact in binary, so equality holds.
  EXPECT_EQ(v.b, 51.5f);
}

TEST(SampleBilinear, BlendsInTheDifferenceFormOrder) {
  // top = (p01 - p00) * tx + p00, then (bottom - top) * ty + top. With these
  // texels the form a * (1 - t) + b * t rounds differently.
  const float a = 0.1f, b = 5.9f, t = 0.7f;
  // r grows along the row, g down the column.
  float image[12] = {a, a, 0, b, a, 0, a, b, 0, b, b, 0};
  // In a 2 x 2 map the position equals the coordinate, so t is the blend weight itself with no
  // rounding from scaling.
  EquirectMap map(image, 2, 2);
  const float expected = (b - a) * t + a;
  // If both forms rounded alike for these constants, the checks below would pass for either one;
  // this stops the test when changed constants lose that difference.
  ASSERT_NE(expected, a * (1.0f - t) + b * t) << "the fixture must tell the forms apart";
  EXPECT_EQ(map.sampleBilinear(t, 0.0f).r, expected);
  EXPECT_EQ(map.sampleBilinear(0.0f, t).g, expected);
  // r is the same in both rows, so bottom - top is 0 and the second blend leaves the bits of the
  // first one unchanged.
  EXPECT_EQ(map.sampleBilinear(t, 1.0f).r, expected);
  EXPECT_EQ(map.sampleBilinear(1.0f, t).g, expected);
}

// Converting NaN to an integer is undefined in C++, so the index must come from a valid position,
// while the NaN has to survive in the blend weight. It then reaches every channel, even one that
// is constant along that axis, because 0 * NaN is NaN as well.
TEST(SampleBilinear, NanCoordinateReadsPositionZeroAndGivesNan) {
  std::vector<float> image = rampImage(4, 3);
  EquirectMap map(image.data(), 4, 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Rgb a = map.sampleBilinear(nan, 0.5f);
  EXPECT_TRUE(std::isnan(a.r) && std::isnan(a.g) && std::isnan(a.b));
  Rgb b = map.sampleBilinear(0.5f, nan);
  EXPECT_TRUE(std::isnan(b.r) && std::isnan(b.g) && std::isnan(b.b));
}

// With width and height 1 the scale factors are 0, so every coordinate maps to position 0 and the
// right and lower neighbours have to be the same texel. Blending equal values in the difference
// form adds 0, hence the exact comparisons.
TEST(SampleBilinear, OneByOneMapReturnsItsTexelEverywhere) {
  float texel[3] = {0.25f, 0.5f, 2.0f};
  EquirectMap map(texel, 1, 1);
  for (float u : {0.0f, 0.3f, 1.0f}) {
    for (float v : {0.0f, 0.7f, 1.0f}) {
      Rgb value = map.sampleBilinear(u, v);
      EXPECT_EQ(value.r, 0.25f);
      EXPECT_EQ(value.g, 0.5f);
      EXPECT_EQ(value.b, 2.0f);
    }
  }
  Rgb d = map.sampleDirection(0.6f, -0.8f, 0.0f);
  EXPECT_EQ(d.b, 2.0f);
  Rgb s = map.sampleAngles(2.0f, -1.0f);
  EXPECT_EQ(s.r, 0.25f);
}

// Theta maps to v = theta / pi and phi to u = phi / (2 pi) + 0.5. The ends must come out as
// exactly 0 and 1: a value one rounding step below 1 would blend in the neighbouring texel and
// fail the exact comparison.
TEST(SampleAngles, PolesAndEndsOfTheAzimuthAreExactTexels) {
  const int32_t w = 6, h = 4;
  std::vector<float> image = rampImage(w, h);
  EquirectMap map(image.data(), w, h);
  expectTexel(map.sampleAngles(0.0f, -ibl::kPi), image, w, 0, 0);
  expectTexel(map.sampleAngles(ibl::kPi, ibl::kPi), image, w, h - 1, w - 1);
}

TEST(SampleAngles, ClampsOutOfRangeAngles) {
  const int32_t w = 6, h = 4;
  std::vector<float> image = rampImage(w, h);
  EquirectMap map(image.data(), w, h);
  // phi = 4 is past pi: u clamps to 1, the last column.
  Rgb a = map.sampleAngles(ibl::kPi / 3.0f, 4.0f);
  EXPECT_EQ(a.r, static_cast<float>(w - 1));
  // Clamping u must leave v alone. The expected row uses the same float expression for v, (pi / 3)
  // / pi, so both sides round alike and can be compared exactly.
  EXPECT_EQ(a.g, map.sampleBilinear(1.0f, (ibl::kPi / 3.0f) / ibl::kPi).g);
  // theta = -1 is above the pole: v clamps to 0, row 0.
  Rgb b = map.sampleAngles(-1.0f, 0.0f);
  EXPECT_EQ(b.g, 0.0f);
  EXPECT_EQ(b.r, map.sampleBilinear(0.5f, 0.0f).r);
  // And the other two sides.
  EXPECT_EQ(map.sampleAngles(5.0f, 0.0f).g, static_cast<float>(h - 1));
  EXPECT_EQ(map.sampleAngles(1.0f, -7.0f).r, 0.0f);
}

// Straight up, x and z are both zero and atan2(0, 0) is 0, so u is 0.5 instead of NaN. That is
// position 0.5 * 4 = 2 for five columns, a single texel, but 0.5 * 3 = 1.5 for four, which blends
// columns 1 and 2.
TEST(SampleDirection, UpReadsRowZeroAtTheMiddleColumnPosition) {
  std::vector<float> image = rampImage(5, 3);
  EquirectMap map(image.data(), 5, 3);
  expectTexel(map.sampleDirection(0.0f, 1.0f, 0.0f), image, 5, 0, 2);
  std::vector<float> even = rampImage(4, 3);
  EquirectMap evenMap(even.data(), 4, 3);
  Rgb v = evenMap.sampleDirection(0.0f, 1.0f, 0.0f);
  EXPECT_EQ(v.r, 1.5f);
  EXPECT_EQ(v.g, 0.0f);
}

TEST(SampleDirection, TheSeamIsNotBlended) {
  const int32_t w = 8, h = 5;
  std::vector<float> image = rampImage(w, h);
  EquirectMap map(image.data(), w, h);
  // atan2(+0, -1) = pi gives u = 1; atan2(-0, -1) = -pi gives u = 0.
  Rgb last = map.sampleDirection(-1.0f, 0.0f, 0.0f);
  Rgb first = map.sampleDirection(-1.0f, 0.0f, -0.0f);
  // The two directions differ only in the sign of a zero, yet they read opposite ends of the row.
  // Arithmetic that loses the sign of zero would make both read the same column.
  EXPECT_EQ(last.r, static_cast<float>(w - 1));
  EXPECT_EQ(first.r, 0.0f);
  EXPECT_EQ(last.g, first.g);
  // +X looks at phi = 0, the middle of the row; +Z at phi = pi/2.
  EXPECT_NEAR(map.sampleDirection(1.0f, 0.0f, 0.0f).r, (w - 1) * 0.5f, 1e-5f);
  // Phi = pi / 2 gives u = 0.75, which is position 5.25 of the 8 columns; -Z gives 0.25 and
  // position 1.75. The tolerance covers the rounding of pi.
  EXPECT_NEAR(map.sampleDirection(0.0f, 0.0f, 1.0f).r, (w - 1) * 0.75f, 1e-5f);
  EXPECT_NEAR(map.sampleDirection(0.0f, 0.0f, -1.0f).r, (w - 1) * 0.25f, 1e-5f);
  EXPECT_NEAR(map.sampleDirection(0.0f, -1.0f, 0.0f).g, static_cast<float>(h - 1), 1e-5f);
}

// A y a rounding step past a pole is looked up at that pole; NaN stays NaN.
TEST(SampleDirection, YPastAPoleReadsThePole) {
  std::vector<float> image = rampImage(4, 3);
  EquirectMap map(image.data(), 4, 3);
  for (float pole : {1.0f, -1.0f}) {
    // Stepping towards 2 * pole moves away from zero for either sign. The arc cosine of such a
    // value is NaN, so y must be limited to [-1, 1] before it is taken.
    Rgb past = map.sampleDirection(0.0f, std::nextafter(pole, 2.0f * pole), 0.0f);
    Rgb at = map.sampleDirection(0.0f, pole, 0.0f);
    EXPECT_EQ(past.r, at.r) << pole;
    EXPECT_EQ(past.g, at.g) << pole;
    EXPECT_EQ(past.b, at.b) << pole;
    EXPECT_FALSE(std::isnan(past.r)) << pole;
  }
  // The limiting must let NaN through: min and max calls in the wrong argument order would turn it
  // into a bound and return a pole's colour.
  Rgb v = map.sampleDirection(0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f);
  EXPECT_TRUE(std::isnan(v.r) && std::isnan(v.g) && std::isnan(v.b));
}

TEST(DirectionTable, FourByTwo) {
  Vec3* t = ibl::buildDirectionTable(4, 2);
  ASSERT_NE(t, nullptr);
  for (int j = 0; j < 4; ++j) {
    // At theta = 0 the sine is 0, and multiplying it by a negative cosine or sine of phi gives -0,
    // which compares equal to 0.
    EXPECT_EQ(t[j].x, 0.0f) << j;  // either sign of zero
    EXPECT_EQ(t[j].y, 1.0f) << j;
    EXPECT_EQ(t[j].z, 0.0f) << j;
  }
  // Row 1 has theta = pi * 1 / 2, the equator, and phi = (j / 4 - 0.5) * 2 pi, that is -pi, -pi /
  // 2, 0 and pi / 2.
  const Vec3 row1[4] = {{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}};
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(t[4 + j].x, row1[j].x, 1e-6f) << j;
    EXPECT_NEAR(t[4 + j].y, row1[j].y, 1e-6f) << j;
    EXPECT_NEAR(t[4 + j].z, row1[j].z, 1e-6f) << j;
  }
  // The caller owns the table and must release it with delete[].
  delete[] t;
}

// This grid divides by the full width and height: the last row is at theta = pi * 4 / 5, short of
// the lower pole. Lookups instead place the last row at pi.
TEST(DirectionTable, UnitDirectionsOnTheWritingGrid) {
  const int32_t w = 7, h = 5;
  Vec3* t = ibl::buildDirectionTable(w, h);
  ASSERT_NE(t, nullptr);
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      const Vec3 d = t[i * w + j];
      EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0, 1e-6);
      EXPECT_NEAR(std::acos(static_cast<double>(d.y)), M_PI * i / h, 1e-6);
      // In row 0 x and z are zeros, so the azimuth can't be recovered from the direction.
      if (i > 0) {
        // Column 0 is built at phi = -pi, but the float nearest to pi is slightly larger than pi,
        // so the sine of its negative is a tiny positive number. With z above zero, atan2 returns
        // +pi there.
        EXPECT_NEAR(std::atan2(static_cast<double>(d.z), static_cast<double>(d.x)),
                    j == 0 ? M_PI : (static_cast<double>(j) / w - 0.5) * 2 * M_PI, 1e-5)
            << i << "," << j;
      }
    }
  }
  delete[] t;
}

// Null stands for failure, so an empty table has to be a real zero-length array, which still needs
// delete[].
TEST(DirectionTable, EmptyDimensionsGiveAnEmptyTable) {
  Vec3* a = ibl::buildDirectionTable(0, 3);
  Vec3* b = ibl::buildDirectionTable(4, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  delete[] a;
  delete[] b;
}

TEST(DirectionTable, IsBuiltOnceOnFirstUse) {
  std::vector<float> image = rampImage(3, 2);
  EquirectMap map(image.data(), 3, 2);
  EXPECT_EQ(map.directionTable, nullptr);
  ASSERT_TRUE(map.ensureDirectionTable());
  Vec3* built = map.directionTable;
  ASSERT_NE(built, nullptr);
  // A second call must keep the existing array, so pointers taken after the first call stay valid.
  ASSERT_TRUE(map.ensureDirectionTable());
  EXPECT_EQ(map.directionTable, built);
  // Entry 3 is row 1, column 0 of a map 3 wide. Exact equality ties the table to computing (i / h)
  // * pi in float, in this order.
  EXPECT_EQ(built[3].y, std::cos((1.0f / 2.0f) * ibl::kPi));
}

// Records the angles or directions it is asked for.
class Recorder : public ibl::EnvSource {
 public:
  explicit Recorder(bool angles) : angles_(angles) {}
  // The third channel marks that the angle call was used; phi and theta pass through unrounded.
  Rgb sampleAngles(float theta, float phi) override { return Rgb{theta, phi, -1.0f}; }
  Rgb sampleDirection(float x, float y, float z) override { return Rgb{x, y, z}; }
  // rasterizeSource picks between the two sampling calls by this answer.
  bool prefersAngles() override { return angles_; }

 private:
  bool angles_;
};

TEST(RasterizeSource, WritesTheWritingGridAnglesInImageOrder) {
  const int32_t w = 8, h = 4;
  // The three extra floats lie behind the last texel and show a write past the end.
  std::vector<float> image(w * h * 3 + 3, 7.0f);
  EquirectMap map(image.data(), w, h);
  Recorder angles(true);
  map.rasterizeSource(angles);
  EXPECT_EQ(image[0], 0.0f);        // row 0 at the pole
  EXPECT_EQ(image[1], -ibl::kPi);   // column 0 at -pi
  EXPECT_EQ(image[2], -1.0f);
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      const float* t = &image[(i * w + j) * 3];
      EXPECT_NEAR(t[0], ibl::kPi * i / h, 1e-6f);
      EXPECT_NEAR(t[1], (static_cast<float>(j) / w - 0.5f) * ibl::kTwoPi, 1e-6f);
    }
  }
  // Column 7 of 8 is at (7 / 8 - 0.5) * 2 pi = 0.75 pi; pi itself would repeat column 0.
  EXPECT_LT(image[(w * h - 1) * 3 + 1], ibl::kPi);  // the last column stops short of pi
  EXPECT_EQ(image[w * h * 3], 7.0f);                 // nothing past the image
}

TEST(RasterizeSource, DirectionSourcesGetTheGridDirections) {
  const int32_t w = 4, h = 2;
  std::vector<float> image(w * h * 3, 7.0f);
  EquirectMap map(image.data(), w, h);
  Recorder directions(false);
  map.rasterizeSource(directions);
  Vec3* table = ibl::buildDirectionTable(w, h);
  ASSERT_NE(table, nullptr);
  // The recorder returns the direction as a colour, so the image should hold the table, entry by
  // entry in row order.
  for (int32_t k = 0; k < w * h; ++k) {
    EXPECT_NEAR(image[k * 3], table[k].x, 1e-6f) << k;
    EXPECT_NEAR(image[k * 3 + 1], table[k].y, 1e-6f) << k;
    EXPECT_NEAR(image[k * 3 + 2], table[k].z, 1e-6f) << k;
  }
  delete[] table;
}

TEST(RasterizeSource, EmptyDimensionsWriteNothing) {
  std::vector<float> image(12, 7.0f);
  Recorder angles(true);
  // Negative sizes are included because they would turn into huge loop counts if converted to an
  // unsigned type.
  for (auto [w, h] : {std::pair<int32_t, int32_t>{0, 2}, {4, 0}, {-1, 2}, {2, -3}}) {
    EquirectMap map(image.data(), w, h);
    map.rasterizeSource(angles);
  }
  for (float v : image) EXPECT_EQ(v, 7.0f);
}

// The module builds its table from row and column terms; the literal build
// computes every entry's angles afresh.
TEST(DirectionTableTest, RowAndColumnTermsGiveTheLiteralTable) {
  // The sizes include a single texel, a single row, a single column and odd and even dimensions,
  // where a mix-up of row and column terms shows.
  for (auto size : {std::pair<int32_t, int32_t>{1, 1}, {3, 1}, {1, 5}, {7, 3}, {64, 32},
                    {255, 129}, {1000, 7}}) {
    const int32_t width = size.first, height = size.second;
    std::unique_ptr<ibl::Vec3[]> plain(ibl::reference::buildDirectionTable(width, height));
    std::unique_ptr<ibl::Vec3[]> fast(ibl::buildDirectionTable(width, height));
    ASSERT_TRUE(plain && fast);
    // Comparing bytes is stricter than comparing floats: +0 and -0 differ here, and that sign
    // decides which side of the seam atan2 picks.
    ASSERT_EQ(std::memcmp(plain.get(), fast.get(), sizeof(ibl::Vec3) * width * height), 0)
        << width << " x " << height;
  }
}

}  // namespace
