// The size rules (core/sizes.cpp) at every entry point of core/latlong_ibl.h:
// byte counts that leave int64 or wrap, and negative sizes, are refused or
// touch nothing.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/latlong_ibl.h"
#include "core/sizes.h"

// Dimensions whose 12 * width * height, taken modulo 2^64, is small: a
// wrapped byte count would pass every size check and the call would write
// some 2^62 texels into a 252,940-byte buffer.
constexpr int32_t kWrapWidth = 1465997697;
constexpr int32_t kWrapHeight = 2097177473;
constexpr int32_t kWrapBytes = 252940;

TEST(HostileSizesTest, ByteCountsThatLeaveInt64AreRefused) {
  EXPECT_EQ(ibl::imageByteCount(INT32_MIN, INT32_MIN), INT64_MAX);
  EXPECT_EQ(ibl::imageByteCount(kWrapWidth, kWrapHeight), INT64_MAX);
  EXPECT_EQ(ibl::imageByteCount(INT32_MIN, INT32_MAX), INT64_MIN);
  EXPECT_EQ(ibl::imageByteCount(-3, 5), -180);
  for (auto [w, h] : {std::pair{kWrapWidth, kWrapHeight}, std::pair{kWrapHeight, kWrapWidth},
                      std::pair{INT32_MAX, INT32_MAX}}) {
    EXPECT_FALSE(ibl::checkImageSize(w, h)) << w << " x " << h;
  }
}

// Every entry point refuses the wrapping sizes and leaves its buffers as
// they were; -2^31 x -2^31 (NaN, NaN in the truncated reading) has no texel.
TEST(HostileSizesTest, WrappingSizesWriteNothing) {
  const float fill = 0.75f;
  std::vector<float> image(kWrapBytes / 4, fill), output(kWrapBytes / 4, fill);
  std::vector<float> coefficients(27, fill), matrices(48, fill);
  auto untouched = [&](const std::vector<float>& v) {
    for (float f : v) {
      if (f != fill) return false;
    }
    return true;
  };
  for (auto [w, h] : {std::pair{kWrapWidth, kWrapHeight}, std::pair{INT32_MIN, INT32_MIN}}) {
    ibl::renderTestPattern(image.data(), w, h, kWrapBytes);
    ibl::prefilterSpecular(image.data(), w, h, 0.5f, output.data(), kWrapBytes, kWrapBytes);
    ibl::convolveDiffuse(image.data(), w, h, output.data(), kWrapBytes, 1.0f, kWrapBytes);
    ibl::reduceLevel(image.data(), w, h, output.data(), kWrapBytes, kWrapBytes);
    ibl::extractCubeFace(image.data(), w, h, 0, output.data(), 768, kWrapBytes);
    ibl::calcSh9(image.data(), w, h, kWrapBytes, coefficients.data(), 108, matrices.data(), 192);
    // -2^31 x -2^31 is an empty image: calcSh9 may fill its coefficient
    // and matrix blocks, but no texel exists to read or write.
    bool empty = w < 1;
    EXPECT_TRUE(untouched(image) && untouched(output)) << w << " x " << h;
    if (!empty) EXPECT_TRUE(untouched(coefficients) && untouched(matrices)) << w << " x " << h;
  }
}

// A negative width with a positive height visits no texel. An empty buffer
// reaches the core as a null pointer, so not even a row pointer may be formed
// from it (the sanitizer build reports the arithmetic).
TEST(HostileSizesTest, NegativeWidthsFormNoRowPointers) {
  float out[3] = {0.25f, 0.25f, 0.25f};
  ibl::reduceLevel(nullptr, -2, 8, out, 12, 0);
  EXPECT_EQ(out[0], 0.25f);
  std::vector<float> coefficients(27, 0.0f), matrices(48, 0.0f);
  ibl::calcSh9(nullptr, -3, 5, 0, coefficients.data(), 108, matrices.data(), 192);
  for (float c : coefficients) EXPECT_NE(c, c);  // 0 / 0: no texel has weight
  ibl::renderTestPattern(nullptr, -2, 4, 0);
  ibl::renderTestPattern(nullptr, 0, 4, 0);
}
