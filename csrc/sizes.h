// Size rules shared by every method. Byte lengths travel as signed 32-bit
// integers, so an image must fit in fewer than 2^31 bytes, and the lookups
// scale by float(width - 1), which must be exact.
#ifndef LATLONG_IBL_SIZES_H
#define LATLONG_IBL_SIZES_H

#include <cstdint>

namespace ibl {

// 12 * width * height (negative for one negative size). The texel count
// fits in 64 bits but twelve times it may not: such counts saturate, so that
// no product wraps round into an accepted size.
inline int64_t imageByteCount(int32_t width, int32_t height) {
  const int64_t texels = static_cast<int64_t>(width) * height;
  if (texels > INT64_MAX / 12) return INT64_MAX;
  if (texels < INT64_MIN / 12) return INT64_MIN;
  return texels * 12;
}

// Bytes of image a method touches: the whole grid when both sizes are
// positive, nothing otherwise.
inline int64_t touchedImageBytes(int32_t width, int32_t height) {
  return (width > 0 && height > 0) ? imageByteCount(width, height) : 0;
}

// Prints the refusal and returns false when width x height is outside the
// supported range.
bool checkImageSize(int32_t width, int32_t height);

// Prints the refusal and returns false when the image buffer holds fewer than
// `needed` bytes.
bool checkImageBuffer(int32_t imageBytes, int64_t needed);

}  // namespace ibl

#endif
