// The GGX specular prefilter: bit reversal, the half-vector sampler and the
// per-texel estimator (core/ggx.cpp), and the driver's checks and GGX state
// (core/prefilter.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/envmap.h"
#include "core/ggx.h"
#include "core/latlong_ibl.h"

namespace {

using ibl::Rgb;
using ibl::Vec3;

// Sets the GGX state for the sampler and restores it afterwards.
class GgxState {
 public:
  // Only alpha2 is set, but both globals are saved, because prefilterSpecular overwrites both and
  // a leftover value would leak into later tests.
  explicit GgxState(float alpha2) : alpha_(ibl::ggxAlpha), alpha2_(ibl::ggxAlpha2) {
    ibl::ggxAlpha2 = alpha2;
  }
  ~GgxState() {
    ibl::ggxAlpha = alpha_;
    ibl::ggxAlpha2 = alpha2_;
  }

 private:
  float alpha_, alpha2_;
};

// Maps the reversed bits to a fraction: i = 1 gives 0x80000000 / 2^32 = 0.5, i = 3 gives 0.75.
// Below 1024 only the top ten bits can be set, so the float conversion is exact; larger indices
// may round.
float xi2Of(uint32_t i) { return static_cast<float>(ibl::reverseBits(i)) * 0x1p-32f; }

// The input must not be the zero vector, since the length is a divisor.
Vec3 unit(float x, float y, float z) {
  const float l = std::sqrt(x * x + y * y + z * z);
  return Vec3{x / l, y / l, z / l};
}

// Works in doubles so that the measurement adds next to no error of its own to the 1e-5
// tolerances.
double length(const Vec3& v) {
  return std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                   static_cast<double>(v.z) * v.z);
}

double dot(const Vec3& a, const Vec3& b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
         static_cast<double>(a.z) * b.z;
}

// Includes both poles of y and z, and (0.01, 0, 1), whose normalized z of about 0.99995 lies past
// the 0.9999 threshold where the sampler changes its up vector.
const Vec3 kNormals[] = {unit(0, 1, 0),       unit(0, -1, 0),      unit(1, 0, 0),
                         unit(0, 0, 1),       unit(0, 0, -1),      unit(0.3f, -0.4f, 0.866f),
                         unit(-2, 1, 0.5f),   unit(0.01f, 0, 1),   unit(1, 1, 1)};

TEST(ReverseBits, KnownValuesAndTheHammersleySet) {
  EXPECT_EQ(ibl::reverseBits(0u), 0u);
  EXPECT_EQ(ibl::reverseBits(1u), 0x80000000u);
  EXPECT_EQ(ibl::reverseBits(0x80000000u), 1u);
  EXPECT_EQ(ibl::reverseBits(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(ibl::reverseBits(0xFFFFFFFFu), 0xFFFFFFFFu);
  // For the 1024 sample indices xi2 is the 10-bit reversal over 1024.
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1u) << (9 - b);
    ASSERT_EQ(xi2Of(i), static_cast<float>(r) / 1024.0f) << i;
    // The odd multiplier, wrapping modulo 2^32, spreads the small indices over all 32 bits, so the
    // round trip also exercises the high bits.
    ASSERT_EQ(ibl::reverseBits(ibl::reverseBits(i * 2654435761u)), i * 2654435761u);
  }
}

TEST(ImportanceSampleGgx, SampleZeroIsTheNormal) {
  for (float alpha2 : {0.0f, 0.0625f, 1.0f}) {
    GgxState state(alpha2);
    for (const Vec3& n : kNormals) {
      // With xi2 = 0 the cosine is exactly 1 and the sine 0, so the tangent terms vanish whatever
      // alpha2 is. The comparison is exact, so even a last-bit change from an extra normalization
      // would fail.
      Vec3 h = ibl::importanceSampleGgx(0.0f, 0.0f, n);
      EXPECT_EQ(h.x, n.x);
      EXPECT_EQ(h.y, n.y);
      EXPECT_EQ(h.z, n.z);
    }
  }
}

// With alpha2 = 0 the squared cosine is (1 - xi2) / (1 - xi2) = 1. The largest xi2 here is
// 1023/1024, so the quotient never becomes 0 / 0.
TEST(ImportanceSampleGgx, ZeroAlphaGivesTheNormalForEverySample) {
  GgxState state(0.0f);
  for (const Vec3& n : kNormals) {
    for (uint32_t i = 0; i < 1024; ++i) {
      Vec3 h = ibl::importanceSampleGgx(static_cast<float>(i) * 0x1p-10f, xi2Of(i), n);
      ASSERT_EQ(h.x, n.x) << i;
      ASSERT_EQ(h.y, n.y) << i;
      ASSERT_EQ(h.z, n.z) << i;
    }
  }
}

TEST(ImportanceSampleGgx, UnitHalfVectorsAtTheSampledAngleFromTheNormal) {
  for (float alpha2 : {0.0625f, 0.5f, 1.0f}) {
    GgxState state(alpha2);
    for (const Vec3& n : kNormals) {
      for (uint32_t i = 0; i < 1024; i += 7) {
        const float xi2 = xi2Of(i);
        Vec3 h = ibl::importanceSampleGgx(static_cast<float>(i) * 0x1p-10f, xi2, n);
        ASSERT_NEAR(length(h), 1.0, 1e-5) << i;
        // Inverts the GGX distribution for the angle. With xi2 = 0.5, alpha2 = 0.0625 gives
        // sqrt(0.5 / 0.53125), about 0.970, while alpha2 = 1 gives sqrt(0.5), about 0.707: a
        // larger alpha2 tilts the half vector further.
        const double cosTheta = std::sqrt((1.0 - xi2) / ((alpha2 - 1.0) * xi2 + 1.0));
        ASSERT_NEAR(dot(h, n), cosTheta, 1e-5) << i;
      }
    }
  }
}

// With phi = 0 the half vector is T * sinTheta + N * cosTheta, so H.x shows
// which up vector built the tangent for N = (0, s, z): up (0, 0, 1) gives
// T = (-1, 0, 0), up (1, 0, 0) gives T = (0, -z, s) and H.x = 0.
TEST(ImportanceSampleGgx, NormalsNearZUseTheXAxisAsUp) {
  GgxState state(1.0f);
  const float xi2 = 0.5f;  // sinTheta = sqrt(0.5)
  auto hAt = [&](float z) {
    Vec3 n{0.0f, std::sqrt(1.0f - z * z), z};
    return ibl::importanceSampleGgx(0.0f, xi2, n);
  };
  const float threshold = 0.9999f;
  // The neighbouring float just under the threshold must still take the z axis and the threshold
  // itself the x axis, which pins both the constant and the strictness of the comparison.
  const float below = std::nextafter(threshold, 0.0f);
  for (float z : {below, -below, 0.5f, 0.0f}) {
    EXPECT_NEAR(hAt(z).x, -std::sqrt(0.5f), 1e-6f) << z;
  }
  // At z = 1 or -1 the z axis is parallel to the normal and their cross product is zero, so
  // normalizing it would give NaN; the length check shows that the x axis avoids this.
  for (float z : {threshold, -threshold, 1.0f, -1.0f}) {
    EXPECT_EQ(hAt(z).x, 0.0f) << z;
    EXPECT_NEAR(length(hAt(z)), 1.0, 1e-6) << z;
  }
}

// Answers every lookup with its direction and counts the lookups.
class DirectionSource : public ibl::EnvSource {
 public:
  int lookups = 0;
  Rgb sampleAngles(float, float) override { return Rgb{0, 0, 0}; }
  Rgb sampleDirection(float x, float y, float z) override {
    ++lookups;
    return Rgb{x, y, z};
  }
  // Sends the estimator to sampleDirection; lookups made by angles would return black and go
  // uncounted.
  bool prefersAngles() override { return false; }
};

TEST(IntegrateSpecular, LooksUpEverySampleAndAveragesAroundTheNormal) {
  for (float alpha2 : {0.0f, 0.0625f, 1.0f}) {
    GgxState state(alpha2);
    for (const Vec3& n : kNormals) {
      DirectionSource source;
      Rgb v = ibl::integrateSpecular(n, source);
      // The count holds at alpha2 = 1 too, where samples with xi2 above 0.5 tilt the half vector
      // past 45 degrees and reflect below the surface: such samples must not skip their lookup.
      EXPECT_EQ(source.lookups, 1024);
      // The weighted mean of reflected directions points along the normal.
      const Vec3 mean{v.r, v.g, v.b};
      EXPECT_NEAR(dot(mean, n) / length(mean), 1.0, 1e-3) << alpha2;
      // With alpha2 = 0 every lookup is the normal itself, so the mean keeps unit length; any
      // spread of directions shortens it.
      if (alpha2 == 0.0f) EXPECT_NEAR(length(mean), 1.0, 1e-5);
      else EXPECT_LT(length(mean), 1.0);
    }
  }
}

TEST(IntegrateSpecular, ConstantSourceGivesTheConstant) {
  std::vector<float> image(8 * 4 * 3, 3.0f);
  ibl::EquirectMap map(image.data(), 8, 4);
  GgxState state(0.25f);
  for (const Vec3& n : kNormals) {
    Rgb v = ibl::integrateSpecular(n, map);
    // A constant cancels out of a weighted mean only up to rounding, hence the tolerance, but the
    // channels go through identical arithmetic and must agree exactly.
    EXPECT_NEAR(v.r, 3.0f, 3e-5f);
    EXPECT_EQ(v.r, v.g);
    EXPECT_EQ(v.r, v.b);
  }
}

TEST(PrefilterSpecular, GgxStateIsSetOnlyByCallsThatPassTheSizeCheck) {
  // Serves here to restore the globals at the end; the 0 is overwritten at once by the markers 7
  // and 49.
  GgxState saved(0.0f);
  ibl::ggxAlpha = 7.0f;
  ibl::ggxAlpha2 = 49.0f;
  float input[3] = {1, 2, 3};
  float output[4] = {9, 9, 9, 9};
  testing::internal::CaptureStdout();
  // The output size comes before the input size in the argument list: 11 is one byte short of the
  // 1 x 1 x 12 needed.
  ibl::prefilterSpecular(input, 1, 1, 0.5f, output, 11, 12);
  std::string refused = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, "out buffer size [11] too small! should 12 \n");
  EXPECT_EQ(ibl::ggxAlpha, 7.0f);
  EXPECT_EQ(ibl::ggxAlpha2, 49.0f);
  EXPECT_EQ(output[0], 9.0f);

  testing::internal::CaptureStdout();
  // The roughness is squared, so its sign drops out: alpha = (-0.5)^2 = 0.25 and alpha2 = 0.0625,
  // both exact in binary.
  ibl::prefilterSpecular(input, 1, 1, -0.5f, output, 12, 12);
  std::string done = testing::internal::GetCapturedStdout();
  EXPECT_EQ(done, "y=0 0.000000%\ncomplete!\n");
  EXPECT_EQ(ibl::ggxAlpha, 0.25f);
  EXPECT_EQ(ibl::ggxAlpha2, 0.0625f);
  EXPECT_EQ(output[0], 1.0f);
  EXPECT_EQ(output[1], 2.0f);  // doubling is exact, so is the mean of twos
  EXPECT_NEAR(output[2], 3.0f, 1e-5f);
  EXPECT_EQ(output[3], 9.0f);
}

TEST(PrefilterSpecular, RefusesShortInputAndUnsupportedSizes) {
  float input[3] = {1, 2, 3};
  float output[3] = {9, 9, 9};
  // 46341 squared already exceeds 2^31 - 1, and its 12-byte buffers are far too short, yet only
  // the size message is expected, so that check must come first. 16777218 x 1 stays under the byte
  // limit, but 16777217 = 2^24 + 1 has no exact float. The size -3 x 4 needs -144 bytes, so empty
  // buffers pass and four rows run without a texel; -3 x -4 needs +144.
  struct Case {
    int32_t width, height, outputBytes, inputBytes;
    const char* printed;
  } cases[] = {
      {1, 1, 12, 11, "image buffer size [11] too small! should 12\n"},
      {46341, 46341, 12, 12,
       "image size [46341 x 46341] not supported! 12 x width x height must be under 2^31 bytes\n"},
      {16777218, 1, 12, 12,
       "image size [16777218 x 1] not supported! width - 1 and height - 1 must be exact as float\n"},
      {-3, 4, 0, 0, "y=0 0.000000%\ny=1 25.000000%\ny=2 50.000000%\ny=3 75.000000%\ncomplete!\n"},
      {-3, -4, 143, 0, "out buffer size [143] too small! should 144 \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    ibl::prefilterSpecular(input, c.width, c.height, 0.5f, output, c.outputBytes, c.inputBytes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.width << " x " << c.height;
    EXPECT_EQ(output[0], 9.0f);
  }
}

}  // namespace
