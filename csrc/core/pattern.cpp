#include "core/pattern.h"

#include "core/latlong_ibl.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/envmap.h"
#include "core/sizes.h"
#include "runtime/parallel.h"

namespace ibl {

Rgb TestPattern::sampleAngles(float theta, float phi) {
  float cap = std::cos(theta) * 5.0f - 4.0f;
  float lobe = (std::sin(theta - kPi) * -4.0f) * std::cos(phi - 2.5f) - 3.0f;
  // Plain greater-than: a NaN term counts as 0.
  float value = (cap > 0.0f ? cap : 0.0f) + (lobe > 0.0f ? lobe : 0.0f);
  return Rgb{value, value, value};
}

Rgb TestPattern::sampleDirection(float, float y, float) {
  return Rgb{std::fabs(y), 0.0f, 0.0f};
}

namespace {

// What rasterizeSource writes for the test pattern, with the parts of
// TestPattern::sampleAngles that depend only on the row or only on the column
// computed once each, by the same expressions, and rows spread over threads.
void rasterizeTestPattern(EquirectMap& map) {
  const int32_t width = map.width;
  const int32_t height = map.height;
  float invH = 1.0f / static_cast<float>(height);
  float invW = 1.0f / static_cast<float>(width);
  // Without rows or columns there is no texel, and no row pointer to form.
  if (height < 1 || width < 1) return;
  std::unique_ptr<float[]> lobeColumn(new (std::nothrow) float[width > 0 ? width : 1]);
  if (!lobeColumn) {
    TestPattern pattern;
    map.rasterizeSource(pattern);
    return;
  }
  for (int32_t k = 0; k < width; ++k) {
    float t = static_cast<float>(k) * invW - 0.5f;
    float phi = t * kTwoPi;
    lobeColumn[k] = std::cos(phi - 2.5f);
  }
  const int64_t texels = static_cast<int64_t>(width) * height;
  // About two nanoseconds per texel on one thread.
  runItems(
      height, threadsForWork(static_cast<double>(texels) * 2e-3),
      [&](int64_t row) {
        float theta = (static_cast<float>(row) * invH) * kPi;
        float cap = std::cos(theta) * 5.0f - 4.0f;
        float capTerm = cap > 0.0f ? cap : 0.0f;
        float lobeRow = std::sin(theta - kPi) * -4.0f;
        float* out = map.pixels + row * width * 3;
        for (int32_t k = 0; k < width; ++k) {
          float lobe = lobeRow * lobeColumn[k] - 3.0f;
          float value = capTerm + (lobe > 0.0f ? lobe : 0.0f);
          out[3 * k] = value;
          out[3 * k + 1] = value;
          out[3 * k + 2] = value;
        }
      },
      nullptr);
}

}  // namespace

void renderTestPattern(float* image, int32_t width, int32_t height, int32_t imageBytes) {
  if (!checkImageSize(width, height)) return;
  if (!checkImageBuffer(imageBytes, touchedImageBytes(width, height))) return;
  EquirectMap map(image, width, height);
  rasterizeTestPattern(map);
}

}  // namespace ibl
