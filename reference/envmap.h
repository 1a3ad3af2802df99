// The equirectangular map over a caller's image, its lookups, the lazily
// built direction table, and function-defined sources. The texel and
// direction types are the module's (core/types.h).
#ifndef LATLONG_IBL_REFERENCE_ENVMAP_H
#define LATLONG_IBL_REFERENCE_ENVMAP_H

#include <cstdint>

#include "core/types.h"

namespace ibl::reference {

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

  // Diffuse convolution of one output texel (filters.cpp).
  // False when the direction table cannot be allocated.
  bool diffuseAt(int32_t x, int32_t y, Rgb& result, float scale);
  // One cube face of faceSize^2 texels (filters.cpp).
  void renderCubeFace(int32_t face, int32_t faceSize, Rgb* out, int32_t outLength);
  // Spherical-harmonic projection and reconstruction (sh9.cpp).
  Rgb projectSh(int32_t l, int32_t m) const;
  bool computeSh9(float* out, int32_t outputBytes) const;
  void renderShRadiance(const float* matrices);
};

// A newly allocated table of width*height unit directions on the writing grid
// (theta = i/height*pi, phi = (j/width - 0.5)*2pi); null when the allocation
// fails. Release it with delete[].
Vec3* buildDirectionTable(int32_t width, int32_t height);

// The built-in grey pattern: a cap around +Y and a spot on the horizon.
class TestPattern : public EnvSource {
 public:
  Rgb sampleAngles(float theta, float phi) override;
  Rgb sampleDirection(float x, float y, float z) override;
  bool prefersAngles() override { return true; }
};

// The whole test1 call: checks the image size, then fills it with the pattern.
void renderTestPattern(float* image, int32_t width, int32_t height, int32_t imageBytes);

}  // namespace ibl::reference

#endif
