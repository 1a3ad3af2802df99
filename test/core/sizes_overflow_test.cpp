/*
 * Checks that 12 x width x height keeps its sign and clamps at the int64 limits, and that the
 * image size check refuses the clamped counts with a message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sizes.h"

// Byte counts beyond 64 bits saturate instead of wrapping round to a small
// size that a short buffer would satisfy.
TEST(ImageByteCount, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(ibl::imageByteCount(8, 4), 384);
  EXPECT_EQ(ibl::imageByteCount(-4, 2), -96);
  EXPECT_EQ(ibl::imageByteCount(-4, -2), 96);
  EXPECT_EQ(ibl::imageByteCount(2147483647, 2147483647), INT64_MAX);
  EXPECT_EQ(ibl::imageByteCount(1465997697, 2097177473), INT64_MAX);  // 2^64 + 252940 if wrapped
  EXPECT_EQ(ibl::imageByteCount(INT32_MIN, INT32_MIN), INT64_MAX);
  // Opposite signs make the true product about -5.5e19, so the clamp goes to the lower limit.
  EXPECT_EQ(ibl::imageByteCount(INT32_MIN, INT32_MAX), INT64_MIN);
  EXPECT_EQ(ibl::touchedImageBytes(1465997697, 2097177473), INT64_MAX);
}

TEST(CheckImageSize, RefusesCountsThatWouldWrap) {
  // Two negative sides multiply to a positive count, so the INT32_MIN pair is refused as too
  // large.
  for (auto [w, h] : {std::pair{1465997697, 2097177473}, std::pair{INT32_MIN, INT32_MIN},
                      std::pair{2147483647, 2147483647}}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ibl::checkImageSize(w, h));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "image size [" + std::to_string(w) + " x " + std::to_string(h) +
                  "] not supported! 12 x width x height must be under 2^31 bytes\n");
  }
}
