/*
 * Guards to run before an image call touches memory: the caller's sizes or byte counts are
 * compared with a limit, a refusal prints the numbers at fault, and the return value tells the
 * caller to stop. They keep no state and never read the buffers themselves.
 */
#include "core/sizes.h"

#include <cmath>

#include "core/output.h"

namespace ibl {

namespace {

// A float carries 24 significant bits: 16777216 survives the round trip, while 16777217 comes back
// as 16777216 and fails.
bool exactAsFloat(int64_t n) { return static_cast<int64_t>(static_cast<float>(n)) == n; }

}  // namespace

bool checkImageSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return true;
  int64_t bytes = imageByteCount(width, height);
  if (bytes > INT32_MAX) {
    printLine("image size [%d x %d] not supported! 12 x width x height must be under 2^31 bytes\n",
              width, height);
    return false;
  }
  // A long thin image can pass the byte limit and still stop here: 16777218 x 1 takes 201326616
  // bytes, but width - 1 is 16777217.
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

bool checkOutputBuffer(int32_t outputBytes, int32_t need) {
  if (outputBytes < need) {
    printLine("out buffer size [%d] too small! should %d \n", outputBytes, need);
    return false;
  }
  return true;
}

bool checkShCoefficientBuffer(int32_t outputBytes) {
  if (outputBytes < kSh9Bytes) {
    printLine("error buffer too small! %d:%d\n", outputBytes, kSh9Bytes);
    return false;
  }
  return true;
}

bool checkShMatrixBuffer(int32_t outputBytes) {
  if (outputBytes < kShMatricesBytes) {
    printLine("buffer too small :%d:%d\n", outputBytes, kShMatricesBytes);
    return false;
  }
  return true;
}

int32_t cubeFaceSizeForBytes(int32_t outputBytes) {
  if (outputBytes % 12 != 0) {
    printLine("out buffer size error：%d, 应该是12的倍数把最起码。\n", outputBytes);
    return 0;
  }
  int32_t texels = outputBytes / 12;
  // Only powers of two match: 768 bytes are 64 texels and give 8, while 1200 bytes are 100 texels
  // and give none.
  for (int32_t size = 8; size <= 1024; size *= 2) {
    if (texels == size * size) return size;
  }
  printLine("cubmap的宽度不能超过1024，不能小于8,要求的是 %d\n",
            static_cast<int32_t>(std::sqrt(static_cast<double>(texels))));
  return 0;
}

}  // namespace ibl
