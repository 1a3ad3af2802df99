/*
 * Gatekeeps image sizes and buffer lengths: each check prints its reason and returns false on
 * refusal.
 */
#include "sizes.h"

#include "output.h"

namespace ibl {

namespace {

// The round trip shows any rounding: 16777217 comes back as 16777216 and fails.
bool exactAsFloat(int64_t n) { return static_cast<int64_t>(static_cast<float>(n)) == n; }

}  // namespace

bool checkImageSize(int32_t width, int32_t height) {
  // Sizes below 1 touch no texel, so there is nothing to refuse.
  if (width < 1 || height < 1) return true;
  int64_t bytes = imageByteCount(width, height);
  // imageByteCount saturates, so a huge size lands here instead of wrapping to a small count.
  if (bytes > INT32_MAX) {
    printLine("image size [%d x %d] not supported! 12 x width x height must be under 2^31 bytes\n",
              width, height);
    return false;
  }
  if (!exactAsFloat(static_cast<int64_t>(width) - 1) ||
      !exactAsFloat(static_cast<int64_t>(height) - 1)) {
    printLine("image size [%d x %d] not supported! width - 1 and height - 1 must be exact as float\n",
              width, height);
    return false;
  }
  return true;
}

bool checkImageBuffer(int32_t imageBytes, int64_t needed) {
  if (imageBytes < needed) {
    printLine("image buffer size [%d] too small! should %lld\n", imageBytes,
              static_cast<long long>(needed));
    return false;
  }
  return true;
}

}  // namespace ibl
