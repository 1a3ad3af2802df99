// The passes of the nine-coefficient projection and the row renderer of its
// reconstruction: portable loops, and AVX2 lanes where the CPU has them. Each
// adds or computes the same values, in the same order, as the texel loops of
// core/sh9.cpp (EquirectMap::projectSh and the plain re-rendering).
#ifndef LATLONG_IBL_KERNELS_SH9_PASSES_H
#define LATLONG_IBL_KERNELS_SH9_PASSES_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "core/envmap.h"
#include "core/sh9.h"

namespace ibl {

// Per-row and per-column terms of the basis, computed once with the same
// functions on the same inputs as the texel loop of projectSh.
struct ShAngles {
  std::unique_ptr<double[]> sinTheta, cosTheta;  // by row
  std::unique_ptr<double[]> cosPhi, sinPhi;      // by column
  bool allocate(int32_t width, int32_t height) {
    sinTheta.reset(new (std::nothrow) double[height]);
    cosTheta.reset(new (std::nothrow) double[height]);
    cosPhi.reset(new (std::nothrow) double[width]);
    sinPhi.reset(new (std::nothrow) double[width]);
    return sinTheta && cosTheta && cosPhi && sinPhi;
  }
  // Slice `slice` of `slices` equal slices of the rows and of the columns.
  void fill(int32_t width, int32_t height, int64_t slice, int64_t slices) {
    for (int32_t i = static_cast<int32_t>(height * slice / slices);
         i < static_cast<int32_t>(height * (slice + 1) / slices); ++i) {
      double theta =
          static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
      sinTheta[i] = std::sin(theta);
      cosTheta[i] = std::cos(theta);
    }
    for (int32_t k = static_cast<int32_t>(width * slice / slices);
         k < static_cast<int32_t>(width * (slice + 1) / slices); ++k) {
      double phi =
          ((static_cast<double>(k) / static_cast<double>(width)) - 0.5) * (-2.0) * kPiF64;
      cosPhi[k] = std::cos(phi);
      sinPhi[k] = std::sin(phi);
    }
  }
};

// Whether projectShPass may take the AVX2 lanes.
bool shLanePassesEnabled();

// One pass over the image for coefficients first .. end-1: each of their
// channel sums is added up texel by texel in image order, exactly as
// projectSh adds it, into sums[3n + c] of coefficient n. One pass of a call
// also writes the weight sum: with `lanes` the pass of coefficient 0,
// otherwise the one with `withWeight`.
void projectShPass(bool lanes, const float* pixels, int32_t width, int32_t height,
                   const ShAngles& angles, int first, int end, bool withWeight, double* sums,
                   double* weight);

// One row of the reconstruction: the three quadratic forms of `matrices` at
// the row's directions, clamped below at zero, written as r, g, b texels.
// `stream` asks for stores that bypass the caches where the row's alignment
// allows them: for images much larger than the caches.
using RenderShRow = void (*)(const float*, float, float, const float*, const float*, int32_t,
                             float*, bool);

// The fastest row renderer this CPU runs.
RenderShRow selectRenderShRow();

}  // namespace ibl

#endif
