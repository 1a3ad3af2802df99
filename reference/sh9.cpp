/*
 * Projects an equirectangular image onto nine harmonics per channel, turns the coefficients into
 * one quadratic form per channel, and paints the approximation over the image. calcSh9 runs the
 * steps: computeSh9 makes one projectSh pass per coefficient, shToMatrices repacks the results,
 * and renderShRadiance works from the matrices alone. The image is both source and target, so the
 * projection must finish before the pixels are cleared.
 */
#include "sh9.h"

#include <cmath>
#include <cstring>

#include "core/output.h"
#include "core/overlap.h"
#include "core/sizes.h"

namespace ibl::reference {

double shBasis(int32_t l, int32_t m, double theta, double phi) {
  double s = std::sin(theta);
  double x = std::cos(phi) * s;
  double y = std::sin(phi) * s;
  double z = std::cos(theta);
  switch (l) {
    case 0:
      return K0;
    case 1:
      switch (m) {
        case -1: return x * K1;
        case 0: return z * K1;
        case 1: return y * K1;
      }
      // An order outside the band prints a message and yields 0, so it adds nothing to a
      // projection.
      printLine("error!\n");
      return 0.0;
    case 2:
      switch (m) {
        case -2: return (x * K21) * y;
        case -1: return (y * K21) * z;
        case 0: return ((z * 3.0) * z - 1.0) * K20;
        case 1: return (x * K21) * z;
        case 2: return (x * x - y * y) * K22;
      }
      printLine("lv 2 m error\n");
      return 0.0;
  }
  printLine("error1\n");
  return 0.0;
}

Rgb EquirectMap::projectSh(int32_t l, int32_t m) const {
  double sumR = 0.0, sumG = 0.0, sumB = 0.0, weight = 0.0;
  // Without columns no texel is visited, and no row pointer may be formed.
  const int32_t rows = width > 0 ? height : 0;
  for (int32_t i = 0; i < rows; ++i) {
    // The product is rounded in 32 bits before the division; renderShRadiance divides first, so
    // the two angles can differ in their last bits.
    double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
    double s = std::sin(theta);
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t k = 0; k < width; ++k) {
      // Rows near the poles cover less of the sphere, so a texel weighs sin theta; row 0 adds
      // nothing.
      weight = weight + s;
      double phi = ((static_cast<double>(k) / static_cast<double>(width)) - 0.5) * (-2.0) * kPiF64;
      double f = shBasis(l, m, theta, phi) * s;
      const float* p = row + k * 3;
      sumR = sumR + static_cast<double>(p[0]) * f;
      sumG = sumG + static_cast<double>(p[1]) * f;
      sumB = sumB + static_cast<double>(p[2]) * f;
    }
  }
  // Scales the weighted mean to the sphere's area, 4 pi. A constant image of 1 gives about 3.545
  // for band 0, and that times K0 is 1 again. With no rows, 0/0 makes the result NaN.
  return Rgb{static_cast<float>(((sumR * 4.0) * kPiF64) / weight),
             static_cast<float>(((sumG * 4.0) * kPiF64) / weight),
             static_cast<float>(((sumB * 4.0) * kPiF64) / weight)};
}

bool EquirectMap::computeSh9(float* out, int32_t outputBytes) const {
  if (!checkShCoefficientBuffer(outputBytes)) return false;
  // shToMatrices picks coefficients by position, so this order must hold: (2, -1) sits at 2*3-1 =
  // 5.
  static const int32_t kOrders[9][2] = {{0, 0},  {1, -1}, {1, 0}, {1, 1}, {2, -2},
                                        {2, -1}, {2, 0},  {2, 1}, {2, 2}};
  for (int n = 0; n < 9; ++n) {
    Rgb c = projectSh(kOrders[n][0], kOrders[n][1]);
    out[3 * n] = c.r;
    out[3 * n + 1] = c.g;
    out[3 * n + 2] = c.b;
  }
  return true;
}

bool shToMatrices(const float* sh, float* out, int32_t outputBytes) {
  if (!checkShMatrixBuffer(outputBytes)) return false;
  for (int c = 0; c < 3; ++c) {
    auto coeff = [&](int n) { return static_cast<double>(sh[3 * n + c]); };
    float* m = out + 16 * c;
    // On the unit sphere 3z^2 - 1 equals 2z^2 - x^2 - y^2, so coefficient 6 goes on the diagonal
    // as -1, -1, 2 times K20 and needs no constant term. Cross terms such as xy appear once, below
    // the diagonal, and therefore carry their full factor.
    m[0] = static_cast<float>(coeff(8) * K22 - coeff(6) * K20);
    m[1] = 0.0f;
    m[2] = 0.0f;
    m[3] = 0.0f;
    m[4] = static_cast<float>(coeff(4) * K21);
    m[5] = static_cast<float>(static_cast<double>(-sh[3 * 8 + c]) * K22 - coeff(6) * K20);
    m[6] = 0.0f;
    m[7] = 0.0f;
    m[8] = static_cast<float>(coeff(7) * K21);
    m[9] = static_cast<float>(coeff(5) * K21);
    m[10] = static_cast<float>(static_cast<double>(sh[3 * 6 + c] * 2.0f) * K20);
    m[11] = 0.0f;
    m[12] = static_cast<float>(coeff(1) * K1);
    m[13] = static_cast<float>(coeff(3) * K1);
    m[14] = static_cast<float>(coeff(2) * K1);
    m[15] = static_cast<float>(coeff(0) * K0);
  }
  return true;
}

void EquirectMap::renderShRadiance(const float* matrices) {
  float* texel = pixels;
  for (int32_t i = 0; i < height; ++i) {
    float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    for (int32_t j = 0; j < width; ++j) {
      float phi = ((static_cast<float>(j) / static_cast<float>(width) - 0.5f) * 2.0f) * kPi;
      float s = std::sin(theta);
      float x = std::cos(phi) * s;
      // The azimuth here runs opposite to the projection's, and the minus sign undoes that: at j =
      // width/4, phi is -pi/2 and y is +1 on the equator, as in projectSh.
      float y = -(std::sin(phi) * s);
      float z = std::cos(theta);
      for (int c = 0; c < 3; ++c) {
        const float* m = matrices + 16 * c;
        float row[4];
        for (int r = 0; r < 4; ++r) {
          row[r] = ((x * m[4 * r] + y * m[4 * r + 1]) + z * m[4 * r + 2]) + m[4 * r + 3];
        }
        texel[c] = ((x * row[0] + y * row[1]) + z * row[2]) + row[3];
      }
      for (int c = 0; c < 3; ++c) {
        // A NaN fails this comparison and stays in the image.
        if (texel[c] < 0.0f) texel[c] = 0.0f;
      }
      texel += 3;
    }
  }
}

void calcSh9(float* image, int32_t width, int32_t height, int32_t imageBytes, float* coefficients,
             int32_t coefficientBytes, float* matrices, int32_t matrixBytes) {
  if (!checkShCoefficientBuffer(coefficientBytes)) return;
  if (!checkImageSize(width, height)) return;
  const int64_t touched = touchedImageBytes(width, height);
  if (!checkImageBuffer(imageBytes, touched)) return;
  // Shared buffers would have the projection read its own coefficients and
  // the re-rendering read cleared matrices: refuse them.
  struct {
    int index;
    const void* data;
    // A matrix buffer that is too short enters with length 0, which leaves its refusal to
    // shToMatrices.
    int64_t bytes;
  } buffers[3] = {{0, image, touched},
                  {3, coefficients, kSh9Bytes},
                  {4, matrices, matrixBytes < kShMatricesBytes ? 0 : kShMatricesBytes}};
  for (int a = 0; a < 3; ++a) {
    for (int b = a + 1; b < 3; ++b) {
      if (buffersOverlap(buffers[a].data, buffers[a].bytes, buffers[b].data, buffers[b].bytes)) {
        printLine("param %d error: same buffer as param %d\n", buffers[b].index,
                  buffers[a].index);
        return;
      }
    }
  }

  EquirectMap map(image, width, height);
  map.computeSh9(coefficients, coefficientBytes);
  // Stopping here leaves the image untouched, though the coefficients are already written.
  if (!shToMatrices(coefficients, matrices, matrixBytes)) return;
  if (touched > 0) std::memset(image, 0, static_cast<size_t>(touched));
  map.renderShRadiance(matrices);
}

}  // namespace ibl::reference
