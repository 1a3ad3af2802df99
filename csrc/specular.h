// The fast specular prefilter: per-call tables, rows spread over threads and
// blocks of neighbouring texels computed in vector lanes. Every output value
// equals the plain per-sample computation of filters.cpp bit for bit.
#ifndef LATLONG_IBL_SPECULAR_H
#define LATLONG_IBL_SPECULAR_H

#include <cstdint>

#include "envmap.h"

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

// Whether the lane arc cosine and atan2 of the kernel that specularRowSpan
// uses give the C library's results on a probe of some 40,000 inputs
// (decided once per process, in about a millisecond). The lanes follow one C library's float
// routines; under another library they must not be used.
bool vectorMathMatchesLibrary();

// The tangent frame of normal n, as the GGX sampler builds it.
struct TangentFrame {
  Vec3 t, b;
};
TangentFrame tangentFrame(Vec3 n);

// Computes columns [x0, x1) of output row y, whose polar angle has the given
// sine and cosine. Picks the widest vector unit the CPU offers.
void specularRowSpan(const SpecularJob& job, int32_t y, float sinTheta, float cosTheta,
                     int32_t x0, int32_t x1);

// Runs the whole prefilter for non-overlapping buffers of a positive size:
// progress lines, tables, rows, "complete!" is left to the caller.
void runSpecularPrefilter(const float* input, int32_t width, int32_t height, float alpha2,
                          float* output);

// The lane-wise arc cosine and atan2(y, x) of the vector kernels over whole
// arrays, on a chosen path; false when this build or CPU lacks the path. The
// tests compare them with the C library's acosf and atan2f.
enum class VectorPath { kAvx2, kPortable };
bool acosOnPath(VectorPath path, const float* x, float* out, int64_t n);
bool atan2OnPath(VectorPath path, const float* y, const float* x, float* out, int64_t n);

// True when [a, a + bytes) and [b, b + bytes) share a byte.
bool rangesOverlap(const void* a, const void* b, int64_t bytes);

}  // namespace ibl

#endif
