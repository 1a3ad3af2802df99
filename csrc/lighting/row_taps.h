// Smooth-lobe samples along one equirectangular output row. Every texel of
// a row uses the same samples in its own spherical frame, so the row is one
// set of lookups turned about the y axis: sample s of texel (i, j) is
// sample s of texel (i, 0) moved j columns of the output. Each row finds its
// samples' level rows and weights once (a RowTap each) and then only steps
// along them.
#ifndef LATLONG_IBL_LIGHTING_ROW_TAPS_H
#define LATLONG_IBL_LIGHTING_ROW_TAPS_H

#include <cstdint>
#include <vector>

#include "geometry.h"
#include "level_rows.h"
#include "lighting.h"

namespace ibl::lighting {

// One pyramid level as read by one sample along a whole output row: the two
// level rows it blends and their weights (the sample's included), the column
// coordinate in each at output column 0, in [0, width), and its step per
// output column.
struct RowTap {
  const float* row0;
  const float* row1;
  float weight0, weight1;
  double u0, u1;
  double du;
  int32_t width;
};

// The tap of a lookup towards f (at output column 0) with `weight`, for an
// output row of outWidth texels.
void appendTap(const LevelRows& level, ImageFraction f, float weight, int32_t outWidth, std::vector<RowTap>& taps);

// Sums of one output row, a channel per array, so that loops along the row
// step through each one with unit stride.
struct RowSums {
  float* r;
  float* g;
  float* b;
};

// Adds one tap along an output row of outWidth texels. `blend` is scratch.
void addTapAlongRow(const RowTap& tap, int32_t outWidth, RowSums acc, std::vector<float>& blend);

}  // namespace ibl::lighting

#endif
