// The core's public surface: the six calls of the module, each a whole call
// from argument checks to the last printed line. The binding and the fuzz
// targets call these and nothing else. Sizes are in texels, lengths in bytes;
// a refused call prints one line and returns.
#ifndef LATLONG_IBL_CORE_LATLONG_IBL_H
#define LATLONG_IBL_CORE_LATLONG_IBL_H

#include <cstdint>

#include "core/output.h"  // printLine, through which every line is printed
#include "core/sizes.h"   // the size rules and buffer lengths the calls check

namespace ibl {

// prefilter: GGX specular prefilter of one roughness: output texel = GGX-
// weighted average of 1024 Hammersley samples around the texel's direction
// (core/prefilter.cpp).
void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness,
                       float* output, int32_t outputBytes, int32_t inputBytes);

// prefilterDiff: cosine convolution over the whole input, times `scale`;
// prints progress and the largest value of each channel (core/diffuse.cpp).
void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output,
                     int32_t outputBytes, float scale, int32_t inputBytes);

// nextlevel: next smaller mip level by 2x2 averages (pairs for one row or one
// column, a copy for 1x1); input and output may be the same buffer
// (core/levels.cpp).
void reduceLevel(const float* input, int32_t width, int32_t height, float* output,
                 int32_t outputBytes, int32_t inputBytes);

// getCubmap: one cube face at the size the output length selects
// (cubeFaceSizeForBytes in core/sizes.h; core/cube.cpp).
void extractCubeFace(const float* input, int32_t width, int32_t height, int32_t face,
                     float* output, int32_t outputBytes, int32_t inputBytes);

// calcSH9: coefficients, matrices, then the image rewritten with the clamped
// reconstruction; the three buffers must be distinct (core/sh9.cpp).
void calcSh9(float* image, int32_t width, int32_t height, int32_t imageBytes, float* coefficients,
             int32_t coefficientBytes, float* matrices, int32_t matrixBytes);

// test1: checks the image size, then fills the image with the built-in grey
// pattern (core/pattern.cpp).
void renderTestPattern(float* image, int32_t width, int32_t height, int32_t imageBytes);

}  // namespace ibl

#endif
