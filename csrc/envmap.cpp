/*
 * Converts between directions, angles and positions in a latitude-longitude image, with y as the
 * polar axis. Lookups by angle or by direction both end in sampleBilinear with u across the
 * columns and v down the rows. The reverse mapping, from texel to direction, is kept in a table
 * that a map builds on first need and frees with itself. Images are filled either from an
 * EnvSource, texel by texel, or by a threaded loop made for the test pattern.
 */
#include "envmap.h"

#include <cmath>
#include <memory>
#include <new>

#include "sizes.h"
#include "work_split.h"

namespace ibl {

EquirectMap::~EquirectMap() { delete[] directionTable; }

// Angles outside the image are clamped, not wrapped: phi = pi / 2 gives u = 0.75, but phi = 3 * pi
// / 2 gives 1.25 and is cut to 1.
Rgb EquirectMap::sampleAngles(float theta, float phi) {
  float u = (phi + kPi) / kTwoPi;
  if (u < 0.0f) {
    u = 0.0f;
  } else if (u > 1.0f) {
    u = 1.0f;
  }
  float v = theta / kPi;
  if (v < 0.0f) {
    v = 0.0f;
  } else if (v > 1.0f) {
    v = 1.0f;
  }
  return sampleBilinear(u, v);
}

// The direction (0, 0, 1) gives v = 0.5 and u = 0.75. Scaling x and z together leaves u alone, but
// v takes y as a cosine, so the vector should have unit length.
Rgb EquirectMap::sampleDirection(float x, float y, float z) {
  float v = std::acos(clampToPole(y)) / kPi;
  float u = std::atan2(z, x) / kTwoPi + 0.5f;
  return sampleBilinear(u, v);
}

// A failed build leaves the pointer null, so the next call tries again. The test and the store are
// not synchronised: build the table before threads share the map.
bool EquirectMap::ensureDirectionTable() {
  if (directionTable == nullptr) directionTable = buildDirectionTable(width, height);
  return directionTable != nullptr;
}

Vec3* buildDirectionTable(int32_t width, int32_t height) {
  int64_t count = static_cast<int64_t>(width) * height;
  if (count < 0) return nullptr;
  Vec3* table = new (std::nothrow) Vec3[static_cast<size_t>(count)]();
  // An empty grid returns a non-null array of no entries, so that null can mean failure; the
  // caller still releases it with delete[].
  if (table == nullptr || count == 0) return table;
  // phi depends on the column only and theta on the row only: one sine and
  // cosine per column and per row, the same expressions as per texel.
  std::unique_ptr<float[]> cosPhi(new (std::nothrow) float[width]);
  std::unique_ptr<float[]> sinPhi(new (std::nothrow) float[width]);
  if (!cosPhi || !sinPhi) {
    delete[] table;
    return nullptr;
  }
  for (int32_t j = 0; j < width; ++j) {
    // Width 4 gives -pi, -pi/2, 0 and pi/2: the column for +pi is left out because it would repeat
    // column 0.
    float phi = (static_cast<float>(j) / static_cast<float>(width) - 0.5f) * kTwoPi;
    cosPhi[j] = std::cos(phi);
    sinPhi[j] = std::sin(phi);
  }
  for (int32_t i = 0; i < height; ++i) {
    float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    float sinTheta = std::sin(theta);
    float cosTheta = std::cos(theta);
    Vec3* row = table + static_cast<int64_t>(i) * width;
    for (int32_t j = 0; j < width; ++j) {
      row[j] = Vec3{cosPhi[j] * sinTheta, cosTheta, sinPhi[j] * sinTheta};
    }
  }
  return table;
}

void EquirectMap::rasterizeSource(EnvSource& source) {
  float invH = 1.0f / static_cast<float>(height);
  float invW = 1.0f / static_cast<float>(width);
  // Must come before any use of invH, which has no finite value for height 0.
  if (height < 1) return;
  float* out = pixels;
  for (int32_t j = 0; j < height; ++j) {
    float theta = (static_cast<float>(j) * invH) * kPi;
    for (int32_t k = 0; k < width; ++k) {
      float t = static_cast<float>(k) * invW - 0.5f;
      float phi = t * kTwoPi;
      Rgb value;
      if (source.prefersAngles()) {
        value = source.sampleAngles(theta, phi);
      } else {
        float sinTheta = std::sin(theta);
        value = source.sampleDirection(std::cos(phi) * sinTheta, std::cos(theta),
                                       std::sin(phi) * sinTheta);
      }
      out[0] = value.r;
      out[1] = value.g;
      out[2] = value.b;
      out += 3;
    }
  }
}

// The cap is positive where cos(theta) > 0.8 and peaks at 1 on the pole theta = 0. Since sin(theta
// - pi) is -sin(theta), the lobe is 4 * sin(theta) * cos(phi - 2.5) - 3, which peaks at 1 for
// theta = pi / 2, phi = 2.5.
Rgb TestPattern::sampleAngles(float theta, float phi) {
  float cap = std::cos(theta) * 5.0f - 4.0f;
  float lobe = (std::sin(theta - kPi) * -4.0f) * std::cos(phi - 2.5f) - 3.0f;
  // Plain greater-than: a NaN term counts as 0.
  float value = (cap > 0.0f ? cap : 0.0f) + (lobe > 0.0f ? lobe : 0.0f);
  return Rgb{value, value, value};
}

// Gives |y| in red alone, unlike the grey of sampleAngles, so the two lookups cannot stand in for
// each other.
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
  // Multiplying by the reciprocal can round differently from dividing by height, so keep this form
  // in step with rasterizeSource.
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
  forRows(
      height, threadsForWork(static_cast<double>(texels) * 2e-3),
      [&](int64_t row) {
        float theta = (static_cast<float>(row) * invH) * kPi;
        float cap = std::cos(theta) * 5.0f - 4.0f;
        float capTerm = cap > 0.0f ? cap : 0.0f;
        // Splitting after this product keeps the order of the float operations in sampleAngles,
        // and so the same rounding.
        float lobeRow = std::sin(theta - kPi) * -4.0f;
        float* out = map.pixels + row * width * 3;
        for (int32_t k = 0; k < width; ++k) {
          float lobe = lobeRow * lobeColumn[k] - 3.0f;
          float value = capTerm + (lobe > 0.0f ? lobe : 0.0f);
          out[3 * k] = value;
          out[3 * k + 1] = value;
          out[3 * k + 2] = value;
        }
      });
}

}  // namespace

void renderTestPattern(float* image, int32_t width, int32_t height, int32_t imageBytes) {
  // The size check goes first, which keeps the byte count compared next under 2^31.
  if (!checkImageSize(width, height)) return;
  if (!checkImageBuffer(imageBytes, touchedImageBytes(width, height))) return;
  EquirectMap map(image, width, height);
  rasterizeTestPattern(map);
}

}  // namespace ibl
