// Size rules shared by every method, and by the literal build. Byte lengths
// travel as signed 32-bit integers, so an image must fit in fewer than 2^31
// bytes, and the lookups scale by float(width - 1), which must be exact.
#ifndef LATLONG_IBL_CORE_SIZES_H
#define LATLONG_IBL_CORE_SIZES_H

#include <cstdint>

namespace ibl {

// 12 * width * height without overflow (may be negative for negative sizes).
// The texel count reaches 2^62, so 12 times it can leave int64: such counts
// give INT64_MAX or INT64_MIN, which every size check refuses, instead of a
// wrapped product that could look small.
inline int64_t imageByteCount(int32_t width, int32_t height) {
  int64_t texels = static_cast<int64_t>(width) * height;
  if (texels > INT64_MAX / 12) return INT64_MAX;
  if (texels < INT64_MIN / 12) return INT64_MIN;
  return texels * 12;
}

// Bytes of image a method touches: the whole grid when both sizes are
// positive, nothing otherwise.
inline int64_t touchedImageBytes(int32_t width, int32_t height) {
  return (width > 0 && height > 0) ? imageByteCount(width, height) : 0;
}

// width * height * factor in two's-complement 32-bit arithmetic, the way the
// methods' own output checks compute it. Sizes that pass checkImageSize keep
// it exact; the others have a dimension below 1 and touch no texel.
inline int32_t wrappedProduct(int32_t width, int32_t height, int32_t factor) {
  return static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) *
                              static_cast<uint32_t>(factor));
}

// Prints the refusal and returns false when width x height is outside the
// supported range. A dimension below 1 passes: such a call touches no texel.
bool checkImageSize(int32_t width, int32_t height);

// Prints the refusal and returns false when the image buffer holds fewer than
// `needed` bytes.
bool checkImageBuffer(int32_t imageBytes, int64_t needed);

// Prints the refusal and returns false when the output buffer of an
// image-to-image filter holds fewer than `need` bytes.
bool checkOutputBuffer(int32_t outputBytes, int32_t need);

// Bytes of the calcSH9 outputs: nine coefficients of three channels, and
// three 4x4 float matrices.
constexpr int32_t kSh9Bytes = 108;
constexpr int32_t kShMatricesBytes = 192;

// Print the refusal and return false when the calcSH9 coefficient buffer,
// or the matrix buffer, is short.
bool checkShCoefficientBuffer(int32_t outputBytes);
bool checkShMatrixBuffer(int32_t outputBytes);

// Face size for a cube-face output of `outputBytes` bytes: 8 to 1024, or 0
// after printing why the length selects no face.
int32_t cubeFaceSizeForBytes(int32_t outputBytes);

}  // namespace ibl

#endif
