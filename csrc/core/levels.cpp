#include "core/latlong_ibl.h"

#include "core/output.h"
#include "core/overlap.h"
#include "core/sizes.h"
#include "runtime/parallel.h"

namespace ibl {

void reduceLevel(const float* input, int32_t width, int32_t height, float* output,
                 int32_t outputBytes, int32_t inputBytes) {
  if (width > 1 && width % 2 != 0) {
    printLine("width [%d] eror\n", width);
    return;
  }
  if (height > 1 && height % 2 != 0) {
    printLine("height [%d] error\n", height);
    return;
  }
  if (!checkImageSize(width, height)) return;

  enum { kSingle, kLine, kGrid } shape;
  if (width == 1 && height == 1) {
    shape = kSingle;
  } else if (width == 1 || height == 1) {
    shape = kLine;
  } else {
    shape = kGrid;
  }
  int32_t pairs = wrappedProduct(width, height, 1) / 2;
  int32_t required = shape == kSingle  ? 12
                     : shape == kLine ? wrappedProduct(pairs, 12, 1)
                                      : wrappedProduct(width, height, 3);
  if (outputBytes < required) {
    printLine("out buffer size [%d] too small, should:%d\n", outputBytes, required);
    return;
  }
  int32_t outWidth = width / 2;
  int32_t outHeight = height / 2;
  int64_t readBytes = shape == kSingle ? 12
                      : shape == kLine ? (pairs > 0 ? static_cast<int64_t>(pairs) * 24 : 0)
                      : (outWidth > 0 && outHeight > 0 ? imageByteCount(width, height) : 0);
  if (!checkImageBuffer(inputBytes, readBytes)) return;

  // Every output texel lands at or before the input texels still to be read,
  // so these orders also reduce in place. Distinct buffers can take rows (or
  // runs of pairs) in any order, so large ones are spread over threads.
  // Texels actually written: none when a dimension is below 1, whose
  // product could also leave int64 once multiplied by 12.
  const int64_t outTexels = shape == kSingle ? 1
                            : shape == kLine ? (pairs > 0 ? pairs : 0)
                            : (outWidth > 0 && outHeight > 0
                                   ? static_cast<int64_t>(outWidth) * outHeight
                                   : 0);
  const bool distinct = !buffersOverlap(input, readBytes, output, outTexels * 12);
  // About five nanoseconds per output texel on one thread.
  const int threads = distinct ? threadsForWork(static_cast<double>(outTexels) * 5e-3) : 1;
  if (shape == kSingle) {
    output[0] = input[0];
    output[1] = input[1];
    output[2] = input[2];
  } else if (shape == kLine) {
    constexpr int32_t kPairsPerItem = 8192;
    const int64_t items = (static_cast<int64_t>(pairs) + kPairsPerItem - 1) / kPairsPerItem;
    runItems(
        items, threads,
        [&](int64_t item) {
          const int64_t next = (item + 1) * kPairsPerItem;
          const int64_t end = next < pairs ? next : pairs;
          for (int64_t k = item * kPairsPerItem; k < end; ++k) {
            const float* a = input + k * 6;
            float* o = output + k * 3;
            for (int c = 0; c < 3; ++c) o[c] = (a[c] + a[c + 3]) * 0.5f;
          }
        },
        nullptr);
  } else {
    // No output column: no row to visit, and no row pointer to form.
    runItems(
        outWidth > 0 ? outHeight : 0, threads,
        [&](int64_t i) {
          const float* top = input + (2 * i) * width * 3;
          const float* bottom = top + static_cast<int64_t>(width) * 3;
          float* o = output + i * outWidth * 3;
          for (int32_t j = 0; j < outWidth; ++j) {
            const float* tl = top + j * 6;
            const float* bl = bottom + j * 6;
            for (int c = 0; c < 3; ++c) {
              o[j * 3 + c] = (((tl[c] + tl[c + 3]) + bl[c]) + bl[c + 3]) * 0.25f;
            }
          }
        },
        nullptr);
  }
}

}  // namespace ibl
