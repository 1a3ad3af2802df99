#include "row_taps.h"

#include <algorithm>
#include <cmath>

namespace ibl::lighting {

namespace {

double wrapCoordinate(double u, int32_t width) {
  u -= width * std::floor(u / width);
  if (u >= width) u -= width;
  if (u < 0.0) u = 0.0;
  return u;
}

}  // namespace

void appendTap(const LevelRows& level, ImageFraction f, float weight, int32_t outWidth, std::vector<RowTap>& taps) {
  const RowPair p = rowPair(ImageView{nullptr, level.width, level.height}, level.bends, f.b * level.height - 0.5);
  const double u = f.a * level.width - 0.5;
  taps.push_back({level.rows[p.row0], level.rows[p.row1], weight * p.weight0, weight * p.weight1,
                  wrapCoordinate(u + p.shift0, level.width), wrapCoordinate(u + p.shift1, level.width),
                  static_cast<double>(level.width) / outWidth, level.width});
}

namespace {

inline void lerpAdd(const float* row, int32_t c, int32_t width, float t, float weight, RowSums acc, int32_t j) {
  int32_t c1 = c + 1;
  if (c1 >= width) c1 -= width;
  const float* a = row + 3 * static_cast<int64_t>(c);
  const float* b = row + 3 * static_cast<int64_t>(c1);
  const float wa = weight * (1.0f - t), wb = weight * t;
  acc.r[j] += wa * a[0] + wb * b[0];
  acc.g[j] += wa * a[1] + wb * b[1];
  acc.b[j] += wa * a[2] + wb * b[2];
}

inline int32_t columnOf(double u, int32_t width, float& t) {
  int32_t c = static_cast<int32_t>(u);  // u >= 0
  t = static_cast<float>(u - c);
  if (c >= width) c -= width;
  return c;
}

}  // namespace

// Adds one tap along an output row. When the tap's rows are read at the
// same columns and the level is no wider than the output, the two rows are
// blended first (once per level texel), with the first texel repeated at
// the end for the wrap, so each output texel reads one row.
void addTapAlongRow(const RowTap& tap, int32_t outWidth, RowSums acc, std::vector<float>& blend) {
  const int32_t w = tap.width;
  if (tap.u0 == tap.u1 && w <= outWidth) {
    blend.resize(3 * static_cast<size_t>(w + 1));
    float* b = blend.data();
    for (int64_t x = 0; x < 3 * static_cast<int64_t>(w); ++x) b[x] = tap.weight0 * tap.row0[x] + tap.weight1 * tap.row1[x];
    b[3 * w + 0] = b[0];
    b[3 * w + 1] = b[1];
    b[3 * w + 2] = b[2];
    // Output columns go along the blended row a level texel at a time: the
    // columns j whose coordinate u0 + j du has whole part c read texels c
    // and c + 1, loaded once. Each column's weight is worked out as a
    // lookup of its own would (columnOf) and gives the same bits.
    const double perColumn = tap.du > 0.0 ? 1.0 / tap.du : 0.0;
    int32_t j = 0;
    while (j < outWidth) {
      const double u = tap.u0 + j * tap.du;
      const int32_t whole = static_cast<int32_t>(u);  // u >= 0
      // The first column past this texel: the coordinate's whole part grows
      // with j, so a guess from the columns per texel is put right by
      // comparisons.
      int32_t end = outWidth;
      if (tap.du > 0.0) {
        const double guess = std::ceil((whole + 1 - tap.u0) * perColumn);
        end = guess < outWidth ? std::max(j + 1, static_cast<int32_t>(guess)) : outWidth;
        while (end > j + 1 && static_cast<int32_t>(tap.u0 + (end - 1) * tap.du) > whole) --end;
        while (end < outWidth && static_cast<int32_t>(tap.u0 + end * tap.du) == whole) ++end;
      }
      const int32_t c = whole >= w ? whole - w : whole;
      const float* p = b + 3 * static_cast<int64_t>(c);
      const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3], p4 = p[4], p5 = p[5];
      float* __restrict r = acc.r;
      float* __restrict g = acc.g;
      float* __restrict bl = acc.b;
      for (; j < end; ++j) {
        const float t = static_cast<float>(tap.u0 + j * tap.du - whole);
        const float s = 1.0f - t;
        r[j] += s * p0 + t * p3;
        g[j] += s * p1 + t * p4;
        bl[j] += s * p2 + t * p5;
      }
    }
    return;
  }
  if (tap.u0 == tap.u1) {
    for (int32_t j = 0; j < outWidth; ++j) {
      float t;
      const int32_t c = columnOf(tap.u0 + j * tap.du, w, t);
      lerpAdd(tap.row0, c, w, t, tap.weight0, acc, j);
      if (tap.weight1 != 0.0f) lerpAdd(tap.row1, c, w, t, tap.weight1, acc, j);
    }
    return;
  }
  for (int32_t j = 0; j < outWidth; ++j) {
    float t;
    const int32_t c0 = columnOf(tap.u0 + j * tap.du, w, t);
    lerpAdd(tap.row0, c0, w, t, tap.weight0, acc, j);
    const int32_t c1 = columnOf(tap.u1 + j * tap.du, w, t);
    lerpAdd(tap.row1, c1, w, t, tap.weight1, acc, j);
  }
}

std::vector<const float*> rowTable(const ImageView& level) {
  std::vector<const float*> rows(static_cast<size_t>(level.height));
  for (int32_t i = 0; i < level.height; ++i) rows[i] = level.rgb + 3 * static_cast<int64_t>(level.width) * i;
  return rows;
}

}  // namespace ibl::lighting
