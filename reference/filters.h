// The filters that read one image and write another: the GGX specular
// prefilter, the diffuse convolution, the 2x2 level reduction and the cube
// face extraction. Each driver checks sizes, prints its messages and runs.
#ifndef LATLONG_IBL_REFERENCE_FILTERS_H
#define LATLONG_IBL_REFERENCE_FILTERS_H

#include <cstdint>

#include "envmap.h"

namespace ibl::reference {

// GGX parameters of the last prefilter call that passed its size check.
extern float ggxAlpha;
extern float ggxAlpha2;

// Specular prefilter for one roughness: output texel = GGX-weighted average
// of 1024 Hammersley samples around the texel's direction. `inputBytes` is the
// input buffer's length, checked before anything runs.
void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness,
                       float* output, int32_t outputBytes, int32_t inputBytes);

// Prefiltered radiance along the unit direction n, view direction = normal.
Rgb integrateSpecular(Vec3 n, EnvSource& source);

// World-space GGX half vector for sample point (xi1, xi2) around normal n.
Vec3 importanceSampleGgx(float xi1, float xi2, Vec3 n);

// Hammersley point i of 1024: (i / 1024, radical inverse of i in base 2).
inline uint32_t reverseBits(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

constexpr int kGgxSampleCount = 1024;

// Cosine convolution over the whole input, times `scale`; prints progress and
// the largest value of each channel.
void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output,
                     int32_t outputBytes, float scale, int32_t inputBytes);

// Next smaller mip level by 2x2 averages (pairs for one row or one column, a
// copy for 1x1). Input and output may be the same buffer.
void reduceLevel(const float* input, int32_t width, int32_t height, float* output,
                 int32_t outputBytes, int32_t inputBytes);

// One cube face at the size the output length selects (the module's rule,
// cubeFaceSizeForBytes in core/sizes.h).
void extractCubeFace(const float* input, int32_t width, int32_t height, int32_t face,
                     float* output, int32_t outputBytes, int32_t inputBytes);

}  // namespace ibl::reference

#endif
