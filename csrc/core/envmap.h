// The equirectangular map over a caller's image, its lookups, the lazily
// built direction table, and function-defined sources.
#ifndef LATLONG_IBL_CORE_ENVMAP_H
#define LATLONG_IBL_CORE_ENVMAP_H

#include <cstdint>

#include "core/types.h"

namespace ibl {

// An environment: radiance by angles (y-up: theta from +Y, phi from -pi to pi)
// or by direction.
class EnvSource {
 public:
  virtual Rgb sampleAngles(float theta, float phi) = 0;
  virtual Rgb sampleDirection(float x, float y, float z) = 0;
  virtual bool prefersAngles() = 0;
};

// A source over a caller-owned image of width x height Rgb texels, row 0 at +Y.
class EquirectMap : public EnvSource {
 public:
  float* pixels;
  Vec3* directionTable;  // one unit direction per texel, built on first use
  int32_t width;
  int32_t height;

  EquirectMap(float* image, int32_t w, int32_t h)
      : pixels(image), directionTable(nullptr), width(w), height(h) {}
  ~EquirectMap();
  EquirectMap(const EquirectMap&) = delete;
  EquirectMap& operator=(const EquirectMap&) = delete;

  Rgb sampleAngles(float theta, float phi) override;
  Rgb sampleDirection(float x, float y, float z) override;
  bool prefersAngles() override { return false; }

  // Bilinear lookup at u, v in [0, 1]: column position u*(width-1), row
  // position v*(height-1), no wrap at the seam.
  Rgb sampleBilinear(float u, float v) const;

  // Builds the direction table if it is missing; false when it cannot be
  // allocated.
  bool ensureDirectionTable();

  // Writes every texel from the source at the writing-grid angles.
  void rasterizeSource(EnvSource& source);

  // Diffuse convolution of one output texel (diffuse.cpp).
  // False when the direction table cannot be allocated.
  bool diffuseAt(int32_t x, int32_t y, Rgb& result, float scale);
  // One cube face of faceSize^2 texels (cube.cpp).
  void renderCubeFace(int32_t face, int32_t faceSize, Rgb* out, int32_t outLength);
  // Spherical-harmonic projection and reconstruction (sh9.cpp).
  Rgb projectSh(int32_t l, int32_t m) const;
  bool computeSh9(float* out, int32_t outputBytes) const;
  void renderShRadiance(const float* matrices);
};

// A unit direction computed in floats can land a rounding step past a pole
// (y = -1.0000001); its arc cosine would be NaN and poison a whole filtered
// texel, so sampleDirection takes such a y as the pole itself. NaN stays NaN.
inline float clampToPole(float y) {
  if (y > 1.0f) return 1.0f;
  if (y < -1.0f) return -1.0f;
  return y;
}

// Defined here so that the filter loops can inline it.
inline Rgb EquirectMap::sampleBilinear(float u, float v) const {
  float fx = static_cast<float>(width - 1) * u;
  float fy = static_cast<float>(height - 1) * v;
  // Truncation toward zero; NaN reads position 0.
  int32_t x0 = (fx == fx) ? static_cast<int32_t>(fx) : 0;
  int32_t y0 = (fy == fy) ? static_cast<int32_t>(fy) : 0;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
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

// A newly allocated table of width*height unit directions on the writing grid
// (theta = i/height*pi, phi = (j/width - 0.5)*2pi); null when the allocation
// fails. Release it with delete[].
Vec3* buildDirectionTable(int32_t width, int32_t height);

}  // namespace ibl

#endif
