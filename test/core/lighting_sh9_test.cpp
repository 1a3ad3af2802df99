// Spherical harmonics: a brute-force projection written from three.js's
// basis, and the basis functions themselves projected back (order, signs and
// constants).
#include <gtest/gtest.h>

#include "lighting.h"
#include "lighting_support.h"

namespace {

using lt::Dir;
using lt::Image;

// three.js SphericalHarmonics3 basis, in its order.
void basis(Dir d, double y[9]) {
  // The constants make the nine functions orthonormal over the sphere: the integral of a product
  // of two is 1 for a function with itself and 0 otherwise. EachBasisFunctionProjectsOnItselfAlone
  // relies on this.
  y[0] = 0.282095;
  y[1] = 0.488603 * d.y;
  y[2] = 0.488603 * d.z;
  y[3] = 0.488603 * d.x;
  y[4] = 1.092548 * d.x * d.y;
  y[5] = 1.092548 * d.y * d.z;
  y[6] = 0.315392 * (3 * d.z * d.z - 1);
  y[7] = 1.092548 * d.x * d.z;
  y[8] = 0.546274 * (d.x * d.x - d.y * d.y);
}

TEST(LightingSh9, MatchesBruteForceProjection) {
  // Mixes linear and quadratic terms with a lobe around +Z, and tints the channels differently so
  // that swapped channels would show.
  Image img = lt::panorama(96, 48, [](Dir d) { return 1 + 0.5 * d.x - 0.25 * d.y * d.z + 2 * std::exp(8 * (d.z - 1)); },
                           0.5, 2.0);
  img.at(3, 90)[1] = 40.0f;  // near the pole, by the seam
  double brute[27] = {};
  for (int64_t i = 0; i < img.height; ++i)
    for (int64_t j = 0; j < img.width; ++j) {
      double y[9];
      basis(lt::centre(i, j, img.width, img.height), y);
      const double w = lt::texelSolidAngle(i, img.width, img.height);
      // Coefficients are grouped by basis function, then channel: function 4 in channel 1 is at
      // 13.
      for (int n = 0; n < 9; ++n)
        for (int c = 0; c < 3; ++c) brute[3 * n + c] += w * y[n] * img.at(i, j)[c];
    }
  double got[27];
  lt::Quiet quiet;
  ASSERT_EQ(ibl::lighting::projectSh9(img.view(), got, quiet), ibl::lighting::Status::ok);
  // Absolute near zero, relative for large coefficients: a value of 99 may differ by 1e-7.
  for (int k = 0; k < 27; ++k) EXPECT_NEAR(got[k], brute[k], 1e-9 * (1 + std::fabs(brute[k]))) << k;
}

TEST(LightingSh9, EachBasisFunctionProjectsOnItselfAlone) {
  for (int m = 0; m < 9; ++m) {
    const Image img = lt::panorama(128, 64, [m](Dir d) {
      double y[9];
      basis(d, y);
      return y[m];
    });
    double got[27];
    lt::Quiet quiet;
    ASSERT_EQ(ibl::lighting::projectSh9(img.view(), got, quiet), ibl::lighting::Status::ok);
    // Channel 0 is enough, as the default tints make all three equal. The tolerance leaves room
    // for summing over 128 x 64 texels instead of integrating.
    for (int n = 0; n < 9; ++n) EXPECT_NEAR(got[3 * n], n == m ? 1.0 : 0.0, 2e-3) << "basis " << m << " coefficient " << n;
  }
}

}  // namespace
