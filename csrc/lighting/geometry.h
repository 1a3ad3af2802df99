// Texel-centre geometry of equirectangular images and cube faces, and the
// wrapped bilinear lookup every lighting kernel shares.
#ifndef LATLONG_IBL_LIGHTING_GEOMETRY_H
#define LATLONG_IBL_LIGHTING_GEOMETRY_H

#include <cmath>
#include <cstdint>

#include "lighting.h"

namespace ibl::lighting {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

struct Vec3 {
  double x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Vec3 normalized(Vec3 a) { return (1.0 / std::sqrt(dot(a, a))) * a; }

// Polar angle (from +Y) of the centre of row i.
inline double rowTheta(int64_t i, int64_t height) { return (static_cast<double>(i) + 0.5) * kPi / height; }

// Azimuth (0 along +X, towards +Z) of the centre of column j.
inline double columnPhi(int64_t j, int64_t width) {
  return ((static_cast<double>(j) + 0.5) / width - 0.5) * kTwoPi;
}

inline Vec3 sphericalDirection(double theta, double phi) {
  const double s = std::sin(theta);
  return {std::cos(phi) * s, std::cos(theta), std::sin(phi) * s};
}

inline Vec3 texelDirection(int64_t i, int64_t j, int64_t width, int64_t height) {
  return sphericalDirection(rowTheta(i, height), columnPhi(j, width));
}

// Solid angle of each texel of row i: (cos theta0 - cos theta1) 2 pi / width
// for the row's edges, written as a product of sines so that rows near the
// poles keep their digits.
inline double rowSolidAngle(int64_t i, int64_t width, int64_t height) {
  return 2.0 * std::sin(rowTheta(i, height)) * std::sin(0.5 * kPi / height) * kTwoPi / width;
}

// Mean solid angle of the texels of a width x height image.
inline double meanTexelSolidAngle(int64_t width, int64_t height) {
  return 4.0 * kPi / (static_cast<double>(width) * static_cast<double>(height));
}

// A direction as fractions of the image: a = phi / 2 pi + 1/2 across, b =
// theta / pi down. Column coordinate u = a * width - 1/2 and row coordinate
// v = b * height - 1/2 put texel centres at whole numbers. Defined for any
// nonzero direction, the poles included.
struct ImageFraction {
  double a, b;
};

inline ImageFraction imageFraction(Vec3 d) {
  const double len = std::sqrt(dot(d, d));
  double y = d.y / len;
  if (y > 1.0) y = 1.0;
  if (y < -1.0) y = -1.0;
  return {std::atan2(d.z, d.x) / kTwoPi + 0.5, std::acos(y) / kPi};
}

inline int32_t wrapColumn(int64_t c, int32_t width) {
  int64_t m = c % width;
  if (m < 0) m += width;
  return static_cast<int32_t>(m);
}

// acc += weight * (linear interpolation of one row at column coordinate u),
// columns wrapping around the seam.
inline void addRowLerp(const float* row, int32_t width, double u, float weight, float acc[3]) {
  const double fu = std::floor(u);
  const float t = static_cast<float>(u - fu);
  const int32_t c0 = wrapColumn(static_cast<int64_t>(fu), width);
  const int32_t c1 = c0 + 1 == width ? 0 : c0 + 1;
  const float w0 = weight * (1.0f - t);
  const float w1 = weight * t;
  const float* p0 = row + 3 * static_cast<int64_t>(c0);
  const float* p1 = row + 3 * static_cast<int64_t>(c1);
  acc[0] += w0 * p0[0] + w1 * p1[0];
  acc[1] += w0 * p0[1] + w1 * p1[1];
  acc[2] += w0 * p0[2] + w1 * p1[2];
}

// The two rows a lookup at row coordinate v blends, with their weights and
// column shifts: above the first row centre the lookup continues across the
// pole into the first row on the opposite meridian (half the width away),
// and likewise below the last. Between two rows the weight of the lower is
// t + c t (1 - t) with c from `bends` (see row_bend.h).
struct RowPair {
  int32_t row0, row1;
  float weight0, weight1;
  double shift0, shift1;
};

inline RowPair rowPair(const ImageView& level, const float* bends, double v) {
  const int32_t h = level.height;
  if (v < -0.5) v = -0.5;
  if (v > h - 0.5) v = h - 0.5;
  const double fv = std::floor(v);
  double t = v - fv;
  const int32_t r = static_cast<int32_t>(fv);
  if (r >= 0 && r + 1 < h) t += bends[r] * t * (1.0 - t);
  RowPair p{r, r + 1, static_cast<float>(1.0 - t), static_cast<float>(t), 0.0, 0.0};
  if (p.row0 < 0) {
    p.row0 = 0;
    p.shift0 = 0.5 * level.width;
  }
  if (p.row1 > h - 1) {
    p.row1 = h - 1;
    p.shift1 = 0.5 * level.width;
  }
  return p;
}

// acc += weight * (bilinear lookup of `level` in direction f).
inline void addBilinear(const ImageView& level, const float* bends, ImageFraction f, float weight, float acc[3]) {
  const double u = f.a * level.width - 0.5;
  const RowPair p = rowPair(level, bends, f.b * level.height - 0.5);
  const int64_t stride = 3 * static_cast<int64_t>(level.width);
  addRowLerp(level.rgb + p.row0 * stride, level.width, u + p.shift0, weight * p.weight0, acc);
  addRowLerp(level.rgb + p.row1 * stride, level.width, u + p.shift1, weight * p.weight1, acc);
}

// The two pyramid levels a fractional level blends and their weights; the
// level is clamped to [0, levelCount - 1].
struct LevelPair {
  int level0, level1;
  float weight0, weight1;
};

inline LevelPair levelPair(double level, int levelCount) {
  if (!(level > 0.0)) level = 0.0;
  if (level >= levelCount - 1) return {levelCount - 1, levelCount - 1, 1.0f, 0.0f};
  const double fl = std::floor(level);
  const float t = static_cast<float>(level - fl);
  return {static_cast<int>(fl), static_cast<int>(fl) + 1, 1.0f - t, t};
}

// Pyramid level whose texels have the solid angle `texelSolidAngle`, given
// the mean texel solid angle of level 0 (each level has four times the
// solid angle of the one above).
inline double levelForSolidAngle(double texelSolidAngle, double level0SolidAngle) {
  return 0.5 * std::log2(texelSolidAngle / level0SolidAngle);
}

// Cube faces in GL order (+X, -X, +Y, -Y, +Z, -Z). The centre of texel (row
// r, column c) of a face of n x n texels, with s = (c + 1/2) / n * 2 - 1 and
// t = (r + 1/2) / n * 2 - 1, looks along (unnormalised)
//   +X: (1, -t, -s)   -X: (-1, -t, s)   +Y: (s, 1, t)
//   -Y: (s, -1, -t)   +Z: (s, -t, 1)    -Z: (-s, -t, -1)
inline Vec3 cubeFaceVector(int face, double s, double t) {
  switch (face) {
    case 0: return {1.0, -t, -s};
    case 1: return {-1.0, -t, s};
    case 2: return {s, 1.0, t};
    case 3: return {s, -1.0, -t};
    case 4: return {s, -t, 1.0};
    default: return {-s, -t, -1.0};
  }
}

inline double cubeTexelCoordinate(int64_t index, int64_t n) { return (static_cast<double>(index) + 0.5) / n * 2.0 - 1.0; }

inline Vec3 cubeTexelDirection(int face, int64_t row, int64_t column, int64_t n) {
  return normalized(cubeFaceVector(face, cubeTexelCoordinate(column, n), cubeTexelCoordinate(row, n)));
}

// Solid angle of a cube-face texel, exactly: the area of the square
// [s0, s1] x [t0, t1] of the face plane at distance 1 seen from the centre.
inline double cubeTexelSolidAngle(int64_t row, int64_t column, int64_t n) {
  auto corner = [](double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0)); };
  const double s0 = static_cast<double>(column) / n * 2.0 - 1.0, s1 = static_cast<double>(column + 1) / n * 2.0 - 1.0;
  const double t0 = static_cast<double>(row) / n * 2.0 - 1.0, t1 = static_cast<double>(row + 1) / n * 2.0 - 1.0;
  return corner(s1, t1) - corner(s0, t1) - corner(s1, t0) + corner(s0, t0);
}

}  // namespace ibl::lighting

#endif
