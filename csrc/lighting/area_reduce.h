// Halving an equirectangular image with solid-angle weights: each output
// texel is the mean radiance over its patch of the sphere, from the input
// texels it overlaps, weighted by the solid angle they share. The output is
// ceil(w / 2) x ceil(h / 2); for odd sizes the patches straddle input
// texels and take the overlapping fractions, so the mean is kept at any size.
#ifndef LATLONG_IBL_LIGHTING_AREA_REDUCE_H
#define LATLONG_IBL_LIGHTING_AREA_REDUCE_H

#include <cstdint>
#include <vector>

#include "lighting.h"

namespace ibl::lighting {

inline int32_t halfSize(int32_t n) { return n / 2 + (n & 1); }

// Up to three input indices (rows or columns) per output index and their
// normalised weights.
struct Overlap {
  int32_t first = 0;
  int32_t count = 0;
  double weight[3] = {0.0, 0.0, 0.0};
};

// Column overlaps of a halving: equal-width columns, weights by length.
std::vector<Overlap> columnOverlaps(int32_t width);
// Row overlaps of a halving: weights by solid angle (cos theta differences).
std::vector<Overlap> rowOverlaps(int32_t height);

// Writes output row `row` of the halving of `src` into `dst` (of the halved
// size). `scratch` holds 3 * src.width floats.
void reduceRow(ImageView src, ImageSpan dst, int32_t row, const std::vector<Overlap>& rows,
               const std::vector<Overlap>& columns, float* scratch);

}  // namespace ibl::lighting

#endif
