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

// acc += weight * (linear interpolation of one row at column coordinate u),
// for u in [-1, 2 width): as addRowLerp of geometry.h, without a division.
inline void addRowLerpNear(const float* row, int32_t width, double u, float weight, float acc[3]) {
  int32_t c0 = static_cast<int32_t>(u + 1.0) - 1;  // floor(u), u >= -1
  const float t = static_cast<float>(u - c0);
  if (c0 < 0) {
    c0 += width;
  } else if (c0 >= width) {
    c0 -= width;
  }
  const int32_t c1 = c0 + 1 == width ? 0 : c0 + 1;
  const float w0 = weight * (1.0f - t);
  const float w1 = weight * t;
  const float* p0 = row + 3 * static_cast<int64_t>(c0);
  const float* p1 = row + 3 * static_cast<int64_t>(c1);
  acc[0] += w0 * p0[0] + w1 * p1[0];
  acc[1] += w0 * p0[1] + w1 * p1[1];
  acc[2] += w0 * p0[2] + w1 * p1[2];
}

// acc += weight * (bilinear lookup of `level` at image fractions (a, b),
// a in [0, 1]): the lookup of addBilinear, its columns found without a
// division.
inline void addLookup(const LevelRows& level, double a, double b, float weight, float acc[3]) {
  const int32_t h = level.height;
  double v = b * h - 0.5;
  if (v < -0.5) v = -0.5;
  if (v > h - 0.5) v = h - 0.5;
  const int32_t r = static_cast<int32_t>(v + 1.0) - 1;  // floor(v), v >= -0.5
  double t = v - r;
  if (r >= 0 && r + 1 < h) t += level.bends[r] * t * (1.0 - t);
  const double u = a * level.width - 0.5;
  // Above the first row centre and below the last, the lookup goes on
  // across the pole, half the width away.
  const double half = 0.5 * level.width;
  if (r < 0) {
    addRowLerpNear(level.rows[0], level.width, u + half, weight * static_cast<float>(1.0 - t), acc);
  } else {
    addRowLerpNear(level.rows[r], level.width, u, weight * static_cast<float>(1.0 - t), acc);
  }
  if (r + 1 > h - 1) {
    addRowLerpNear(level.rows[h - 1], level.width, u + half, weight * static_cast<float>(t), acc);
  } else {
    addRowLerpNear(level.rows[r + 1], level.width, u, weight * static_cast<float>(t), acc);
  }
}

}  // namespace ibl::lighting

#endif
