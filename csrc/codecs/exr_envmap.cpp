/*
 * Turns OpenEXR environment maps into panoramas of this module's frame, working row by row on
 * plain float RGB texels. A latitude-longitude row is turned by shifting its columns, while a cube
 * goes the other way round: each panorama texel's direction picks a face and a place on it, which
 * the bilinear lookup then samples. Neither path keeps state between calls.
 */
#include "codecs/exr_envmap.h"

#include <cmath>
#include <cstring>

namespace ibl::codecs {

void turnLatlongRow(const float* src, float* dst, int32_t width) {
  // A quarter of the width is then a whole number of columns, so copying moves the texels without
  // blending them.
  if (width % 4 == 0) {
    const int32_t quarter = width / 4;
    // dst[quarter ...] = src[0 ... width - quarter), dst[0 ... quarter) = the rest.
    std::memcpy(dst + 3 * static_cast<int64_t>(quarter), src, sizeof(float) * 3 * static_cast<size_t>(width - quarter));
    std::memcpy(dst, src + 3 * static_cast<int64_t>(width - quarter), sizeof(float) * 3 * static_cast<size_t>(quarter));
    return;
  }
  // Width 6 gives a shift of 1.5: column 0 falls at -1.5, wraps to 4.5 and blends columns 4 and 5
  // equally. Column 1 falls at 5.5 and blends column 5 with column 0.
  const double shift = width / 4.0;
  for (int32_t j = 0; j < width; ++j) {
    double at = j - shift;
    at -= std::floor(at / width) * width;  // in [0, width)
    const int32_t k0 = static_cast<int32_t>(at) % width;
    const int32_t k1 = (k0 + 1) % width;
    const float t = static_cast<float>(at - std::floor(at));
    for (int c = 0; c < 3; ++c) {
      const float a = src[3 * static_cast<int64_t>(k0) + c], b = src[3 * static_cast<int64_t>(k1) + c];
      dst[3 * static_cast<int64_t>(j) + c] = t == 0 ? a : a + (b - a) * t;
    }
  }
}

namespace {

// Bilinear lookup at (x, y) of face f, both in [0, face - 1].
void lookup(const float* cube, int32_t face, int f, double x, double y, float* out) {
  const int32_t last = face - 1;
  const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
  // At the last column or row the neighbour is the texel itself, so filtering stays inside the
  // face and never reads the next one.
  const int32_t x1 = x0 < last ? x0 + 1 : x0, y1 = y0 < last ? y0 + 1 : y0;
  const float tx = static_cast<float>(x - x0), ty = static_cast<float>(y - y0);
  const float* rows = cube + 3 * static_cast<int64_t>(face) * face * f;
  const float* p00 = rows + 3 * (static_cast<int64_t>(y0) * face + x0);
  const float* p01 = rows + 3 * (static_cast<int64_t>(y0) * face + x1);
  const float* p10 = rows + 3 * (static_cast<int64_t>(y1) * face + x0);
  const float* p11 = rows + 3 * (static_cast<int64_t>(y1) * face + x1);
  for (int c = 0; c < 3; ++c) {
    const float top = p00[c] + (p01[c] - p00[c]) * tx;
    const float bottom = p10[c] + (p11[c] - p10[c]) * tx;
    out[c] = top + (bottom - top) * ty;
  }
}

}  // namespace

void cubeToLatlongRows(const float* cube, int32_t face, float* panorama, int32_t firstRow, int32_t lastRow) {
  const int32_t width = 4 * face, height = 2 * face;
  const double pi = 3.14159265358979323846;
  // Takes [-1, 1] to texel centres [0, face - 1]: for face 5, -1 goes to 0, 0 to 2 and 1 to 4.
  const double scale = face > 1 ? (face - 1) / 2.0 : 0.0;
  for (int32_t i = firstRow; i < lastRow; ++i) {
    const double theta = (i + 0.5) * pi / height;
    const double sinTheta = std::sin(theta), dy = std::cos(theta);
    // `panorama` points at row 0 of the whole image, not at firstRow, so calls on separate row
    // ranges can share one buffer.
    float* row = panorama + 3 * static_cast<int64_t>(width) * i;
    for (int32_t j = 0; j < width; ++j) {
      const double phi = ((j + 0.5) / width - 0.5) * 2 * pi;
      const double dx = std::cos(phi) * sinTheta, dz = std::sin(phi) * sinTheta;
      const double ax = std::fabs(dx), ay = std::fabs(dy), az = std::fabs(dz);
      int f;
      double a, b;  // across the face, in [-1, 1]
      // The largest component picks the face and is the divisor, which a unit direction keeps well
      // away from 0. Ties go to X, then Y. The branches invert the face directions listed in the
      // header.
      if (ax >= ay && ax >= az) {
        f = dx > 0 ? 0 : 1;
        a = (dx > 0 ? dz : -dz) / ax;
        b = -dy / ax;
      } else if (ay >= az) {
        f = dy > 0 ? 2 : 3;
        a = dx / ay;
        b = (dy > 0 ? -dz : dz) / ay;
      } else {
        f = dz > 0 ? 4 : 5;
        a = (dz > 0 ? -dx : dx) / az;
        b = -dy / az;
      }
      // Rounding may push a or b just past 1, and lookup needs its position within the face.
      const double x = std::fmin(std::fmax((a + 1) * scale, 0.0), face - 1.0);
      const double y = std::fmin(std::fmax((b + 1) * scale, 0.0), face - 1.0);
      lookup(cube, face, f, x, y, row + 3 * static_cast<int64_t>(j));
    }
  }
}

}  // namespace ibl::codecs
