/*
 * Reads and fills an equirectangular float image. Lookups by angles or by direction both become u,
 * v and end in one bilinear read. Filling runs the other way: each texel's row and column give its
 * angles, which go to a source as angles or as a unit direction, whichever it prefers. The
 * direction table uses the same writing grid, is built on demand and belongs to the map, while the
 * pixels stay the caller's.
 */
#include "envmap.h"

#include <cmath>
#include <new>

#include "core/sizes.h"

namespace ibl::reference {

EquirectMap::~EquirectMap() { delete[] directionTable; }

Rgb EquirectMap::sampleBilinear(float u, float v) const {
  float fx = static_cast<float>(width - 1) * u;
  float fy = static_cast<float>(height - 1) * v;
  // Truncation toward zero; NaN reads position 0.
  int32_t x0 = (fx == fx) ? static_cast<int32_t>(fx) : 0;
  // Row 0 keeps the index valid for a NaN v, but the NaN still reaches the result through ty.
  int32_t y0 = (fy == fy) ? static_cast<int32_t>(fy) : 0;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  // The right neighbour stops at the last column: with width 4 and u = 1, x0 and x1 are both 3 and
  // tx is 0. x0 itself has no upper clamp, so u must not exceed 1; the same holds for v and rows.
  int32_t x1 = x0 + 1 < width - 1 ? x0 + 1 : width - 1;
  int32_t y1 = y0 + 1 < height - 1 ? y0 + 1 : height - 1;
  float tx = fx - static_cast<float>(x0);
  float ty = fy - static_cast<float>(y0);

  const float* p00 = pixels + (width * y0 + x0) * 3;
  const float* p01 = pixels + (width * y0 + x1) * 3;
  const float* p10 = pixels + (width * y1 + x0) * 3;
  const float* p11 = pixels + (width * y1 + x1) * 3;
  float out[3];
  for (int c = 0; c < 3; ++c) {
    float top = (p01[c] - p00[c]) * tx + p00[c];
    float bottom = (p11[c] - p10[c]) * tx + p10[c];
    out[c] = (bottom - top) * ty + top;
  }
  return Rgb{out[0], out[1], out[2]};
}

Rgb EquirectMap::sampleAngles(float theta, float phi) {
  // The writing grid divides by width but the lookup scales by width - 1, so the two do not meet
  // exactly. With width 4, column 1 is written at phi = -pi/2, which gives u = 0.25 and reads
  // position 0.75.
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

Rgb EquirectMap::sampleDirection(float x, float y, float z) {
  // A unit direction computed in floats can land a rounding step past a pole
  // (y = -1.0000001); its arc cosine would be NaN and poison a whole filtered
  // texel, so such a y is taken as the pole itself. NaN stays NaN.
  if (y > 1.0f) {
    y = 1.0f;
  } else if (y < -1.0f) {
    y = -1.0f;
  }
  float v = std::acos(y) / kPi;
  float u = std::atan2(z, x) / kTwoPi + 0.5f;
  return sampleBilinear(u, v);
}

bool EquirectMap::ensureDirectionTable() {
  // After a failed allocation the pointer stays null, so the next call tries again.
  if (directionTable == nullptr) directionTable = buildDirectionTable(width, height);
  return directionTable != nullptr;
}

Vec3* buildDirectionTable(int32_t width, int32_t height) {
  int64_t count = static_cast<int64_t>(width) * height;
  if (count < 0) return nullptr;
  Vec3* table = new (std::nothrow) Vec3[static_cast<size_t>(count)]();
  if (table == nullptr) return nullptr;
  for (int32_t i = 0; i < height; ++i) {
    float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    float sinTheta = std::sin(theta);
    float cosTheta = std::cos(theta);
    Vec3* row = table + static_cast<int64_t>(i) * width;
    for (int32_t j = 0; j < width; ++j) {
      float phi = (static_cast<float>(j) / static_cast<float>(width) - 0.5f) * kTwoPi;
      row[j] = Vec3{std::cos(phi) * sinTheta, cosTheta, std::sin(phi) * sinTheta};
    }
  }
  return table;
}

void EquirectMap::rasterizeSource(EnvSource& source) {
  float invH = 1.0f / static_cast<float>(height);
  float invW = 1.0f / static_cast<float>(width);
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

Rgb TestPattern::sampleAngles(float theta, float phi) {
  // The cap is positive where cos(theta) exceeds 0.8 and reaches 1 at the pole.
  float cap = std::cos(theta) * 5.0f - 4.0f;
  // Equal to 4 sin(theta) cos(phi - 2.5) - 3, so the spot peaks at 1 on the horizon at phi = 2.5.
  float lobe = (std::sin(theta - kPi) * -4.0f) * std::cos(phi - 2.5f) - 3.0f;
  // Plain greater-than: a NaN term counts as 0.
  float value = (cap > 0.0f ? cap : 0.0f) + (lobe > 0.0f ? lobe : 0.0f);
  return Rgb{value, value, value};
}

Rgb TestPattern::sampleDirection(float, float y, float) {
  return Rgb{std::fabs(y), 0.0f, 0.0f};
}

void renderTestPattern(float* image, int32_t width, int32_t height, int32_t imageBytes) {
  if (!checkImageSize(width, height)) return;
  if (!checkImageBuffer(imageBytes, touchedImageBytes(width, height))) return;
  EquirectMap map(image, width, height);
  TestPattern pattern;
  map.rasterizeSource(pattern);
}

}  // namespace ibl::reference
