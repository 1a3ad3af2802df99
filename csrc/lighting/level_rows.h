// A pyramid level read through a table of row pointers, so that a few of its
// rows can stand in for others (the rows a sun's split rewrites) without a
// copy of the whole level.
#ifndef LATLONG_IBL_LIGHTING_LEVEL_ROWS_H
#define LATLONG_IBL_LIGHTING_LEVEL_ROWS_H

#include <cstdint>
#include <vector>

#include "geometry.h"
#include "lighting.h"

namespace ibl::lighting {

struct LevelRows {
  const float* const* rows = nullptr;  // height rows of 3 * width floats
  const float* bends = nullptr;        // the level's row bends (row_bend.h)
  int32_t width = 0, height = 0;
};

// The row table of an image stored row after row.
std::vector<const float*> rowTable(const ImageView& level);

// Level k of the pyramid through `table` (its rows, or stand-ins for some).
inline LevelRows levelRows(const RadiancePyramid& src, int k, const std::vector<const float*>& table) {
  const ImageView v = src.level(k);
  return {table.data(), src.rowBend(k), v.width, v.height};
}

// acc += weight * (bilinear lookup of `level` in direction f), as
// addBilinear of geometry.h.
inline void addBilinear(const LevelRows& level, ImageFraction f, float weight, float acc[3]) {
  const double u = f.a * level.width - 0.5;
  const RowPair p = rowPair(ImageView{nullptr, level.width, level.height}, level.bends, f.b * level.height - 0.5);
  addRowLerp(level.rows[p.row0], level.width, u + p.shift0, weight * p.weight0, acc);
  addRowLerp(level.rows[p.row1], level.width, u + p.shift1, weight * p.weight1, acc);
}

}  // namespace ibl::lighting

#endif
