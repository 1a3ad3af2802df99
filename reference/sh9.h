// Nine real spherical-harmonic coefficients per channel (bands 0 to 2), their
// 4x4 matrix form, and the re-rendering of the approximation.
//
// Frame: z up. theta from +Z, phi the azimuth, direction
// (cos phi sin theta, sin phi sin theta, cos theta). Texel (row i, column k)
// of a width x height image has theta = i*pi/height, phi = (0.5 - k/width)*2pi,
// so row 0 is +Z and the middle column of the middle row is +X.
#ifndef LATLONG_IBL_REFERENCE_SH9_H
#define LATLONG_IBL_REFERENCE_SH9_H

#include <cstdint>

#include "envmap.h"
#include "core/sizes.h"  // kSh9Bytes, kShMatricesBytes and their checks

namespace ibl::reference {

// Basis constants, bit for bit the doubles of their closed forms.
constexpr double K0 = 0.28209479177387814;   // 1 / (2 sqrt(pi))
constexpr double K1 = 0.4886025119029199;    // sqrt(3 / (4 pi))
constexpr double K20 = 0.31539156525252005;  // sqrt(5 / pi) / 4
constexpr double K21 = 1.0925484305920792;   // sqrt(15 / pi) / 2
constexpr double K22 = 0.5462742152960396;   // sqrt(15 / pi) / 4

// The 32-bit pi widened, used wherever the projection multiplies by pi.
constexpr double kPiF64 = 3.1415927410125732;

// Coefficient n = l(l+1)+m, channels r, g, b: 27 floats, 108 bytes.
struct Sh9 {
  Rgb coefficient[9];
};

// Three lower-triangular 4x4 float matrices (r, g, b), row by row, with
// (x, y, z, 1) M (x, y, z, 1)^T equal to the nine-term sum: 192 bytes.
struct ShMatrices {
  float m[3][4][4];
};

// Real basis value of band l, order m at (theta, phi) in the z-up frame.
double shBasis(int32_t l, int32_t m, double theta, double phi);

// Fills the matrix block from the 27 coefficients at `sh`; false (after a
// message) when the matrix buffer is shorter than 192 bytes.
bool shToMatrices(const float* sh, float* out, int32_t outputBytes);

// The whole calcSH9 call: coefficients, matrices, then the image cleared and
// rewritten with the clamped reconstruction. The three buffers must be
// distinct.
void calcSh9(float* image, int32_t width, int32_t height, int32_t imageBytes, float* coefficients,
             int32_t coefficientBytes, float* matrices, int32_t matrixBytes);

}  // namespace ibl::reference

#endif
