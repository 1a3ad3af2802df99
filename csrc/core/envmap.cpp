/*
 * Looks up a lat-long image by angle or by direction, fills one from another source, and tabulates
 * unit directions. Both lookups reduce to u, v in [0, 1] and meet in sampleBilinear.
 * ensureDirectionTable builds the table once and keeps it until the map is destroyed, so width and
 * height must not change after that.
 */
#include "core/envmap.h"

#include <cmath>
#include <memory>
#include <new>

namespace ibl {

EquirectMap::~EquirectMap() { delete[] directionTable; }

Rgb EquirectMap::sampleAngles(float theta, float phi) {
  float u = (phi + kPi) / kTwoPi;
  // Angles beyond the map clamp to its edge instead of wrapping: phi = 1.5 pi gives 1.25, which is
  // read as u = 1.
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
  float v = std::acos(clampToPole(y)) / kPi;
  float u = std::atan2(z, x) / kTwoPi + 0.5f;
  return sampleBilinear(u, v);
}

bool EquirectMap::ensureDirectionTable() {
  if (directionTable == nullptr) directionTable = buildDirectionTable(width, height);
  return directionTable != nullptr;
}

Vec3* buildDirectionTable(int32_t width, int32_t height) {
  int64_t count = static_cast<int64_t>(width) * height;
  if (count < 0) return nullptr;
  Vec3* table = new (std::nothrow) Vec3[static_cast<size_t>(count)]();
  // A zero count returns a non-null empty table, which ensureDirectionTable takes as success; null
  // is kept for failure.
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
    // At width 4 the columns sit at -pi, -pi/2, 0 and pi/2; +pi would repeat the direction of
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
  if (height < 1) return;
  // Rows are written back to back without padding, so pixels must hold width * height * 3 floats.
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

}  // namespace ibl
