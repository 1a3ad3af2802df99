// The row kernels of the specular prefilter: blocks of neighbouring texels
// computed in vector lanes from per-call tables. Every output value equals
// the plain per-sample computation of core/ggx.cpp bit for bit.
#ifndef LATLONG_IBL_KERNELS_SPECULAR_H
#define LATLONG_IBL_KERNELS_SPECULAR_H

#include <cstdint>

#include "core/envmap.h"

namespace ibl {

// What a row kernel reads. The half-vector table holds the tangent-space GGX
// half vector of every sample index; the column table the cosine and sine of
// every column's azimuth.
struct SpecularJob {
  const float* pixels;  // input image, width x height texels
  float* output;        // distinct from the input
  int32_t width;
  int32_t height;
  const float* halfX;  // kGgxSampleCount entries each
  const float* halfY;
  const float* halfZ;
  const float* cosPhi;  // width entries each
  const float* sinPhi;
  // True when every texel's magnitude is at most 2^126 (no NaN, no infinity):
  // a bilinear lookup is then finite for every direction without a NaN
  // component, so such a sample of weight zero adds exactly nothing and its
  // lookup may be left out.
  bool skipZeroWeights;
  // True when the vector kernel's own arc cosine and atan2 agree with the C
  // library here (see vectorMathMatchesLibrary); otherwise the kernel calls
  // the library for each lane.
  bool laneMath;
};

// Computes columns [x0, x1) of output row y, whose polar angle has the given
// sine and cosine. Takes the vector path that runtime/simd.h chooses.
void specularRowSpan(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                     int32_t x0, int32_t x1);

}  // namespace ibl

#endif
