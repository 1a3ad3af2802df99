// Irradiance (E / pi) against a brute-force cosine convolution of the whole
// input at texel centres, on a sky with a sun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "lighting.h"
#include "lighting_support.h"

namespace {

using ibl::lighting::RadiancePyramid;
using ibl::lighting::Status;
using lt::Dir;
using lt::Image;

// Sky with a horizon, coloured, plus a sun (peak over 1,000 times the mean).
Image sunnySky() {
  // Stays at or above 0.15, since 0.15 * d.x takes off at most 0.15 from the 0.3. The convolved
  // reference is therefore above zero in every direction, and the test below can divide by it.
  auto sky = [](Dir d) { return 0.3 + 0.5 * std::max(0.0, d.y) + 0.15 * d.x; };
  Image img = lt::panorama(512, 256, sky, 0.8, 1.3);
  const Image sun = lt::panorama(512, 256, lt::gaussianLight({-0.5, 0.45, -0.74}, 1.0, 20000.0), 0.9, 0.7);
  // Both panoramas must have the same size, because the sum pairs floats by flat index.
  for (size_t k = 0; k < img.rgb.size(); ++k) img.rgb[k] += sun.rgb[k];
  return img;
}

struct ErrorStats {
  double rms = 0, worst = 0;
};

TEST(LightingIrradiance, MatchesBruteForceCosineConvolution) {
  const Image input = sunnySky();
  // Guards the input itself: meanRadiance reads channel 0, whose tint is 1, so the sun's nominal
  // peak of 20000 is compared in the same units.
  ASSERT_GT(20000.0 / lt::meanRadiance(input), 1000.0);
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  // The source level must be a reduction, not the input itself.
  ASSERT_GT(ibl::lighting::irradianceSourceLevel(pyramid), 0);

  const lt::BruteIrradiance brute(input);
  Image out(32, 16);
  ASSERT_EQ(ibl::lighting::irradiance(pyramid, out.span(), quiet), Status::ok);
  ErrorStats equirect;
  int n = 0;
  for (int64_t i = 0; i < out.height; ++i)
    for (int64_t j = 0; j < out.width; ++j) {
      double ref[3];
      brute.at(lt::centre(i, j, out.width, out.height), ref);
      for (int c = 0; c < 3; ++c) {
        // Signed relative error per channel. Every texel counts alike in the rms, with no
        // solid-angle weight, so the small texels near the poles weigh as much as those at the
        // equator.
        const double e = out.at(i, j)[c] / ref[c] - 1;
        equirect.rms += e * e;
        equirect.worst = std::max(equirect.worst, std::fabs(e));
        ++n;
      }
    }
  equirect.rms = std::sqrt(equirect.rms / n);

  const int32_t face = 6;
  std::vector<float> cube(6 * face * face * 3);
  ASSERT_EQ(ibl::lighting::irradianceCube(pyramid, face, cube.data(), quiet), Status::ok);
  ErrorStats faces;
  // n counts channel values, not texels, and starts again for the cube: 6 * 6 * 6 * 3 = 648 of
  // them.
  n = 0;
  for (int f = 0; f < 6; ++f)
    for (int64_t r = 0; r < face; ++r)
      for (int64_t c = 0; c < face; ++c) {
        double ref[3];
        brute.at(lt::cubeDir(f, r, c, face), ref);
        for (int ch = 0; ch < 3; ++ch) {
          // Faces lie one after another, each in rows of interleaved rgb. Face 1, row 2, column 3,
          // channel 0 is at 3 * ((6 + 2) * 6 + 3) = 153.
          const double e = cube[3 * ((f * face + r) * face + c) + ch] / ref[ch] - 1;
          faces.rms += e * e;
          faces.worst = std::max(faces.worst, std::fabs(e));
          ++n;
        }
      }
  faces.rms = std::sqrt(faces.rms / n);
  // Printed before the limits are checked, so a failing run shows all four figures.
  std::printf("  irradiance 32x16: rms %.3f%% worst %.3f%%; cube %d: rms %.3f%% worst %.3f%%\n", 100 * equirect.rms,
              100 * equirect.worst, face, 100 * faces.rms, 100 * faces.worst);
  EXPECT_LT(equirect.rms, 0.01);
  EXPECT_LT(equirect.worst, 0.03);
  EXPECT_LT(faces.rms, 0.01);
  EXPECT_LT(faces.worst, 0.03);
}

TEST(LightingIrradiance, ConstantOneGivesOneAtAnySize) {
  // 600 x 300 convolves its 150 x 75 level, reached through odd sizes.
  for (auto size : {std::pair<int32_t, int32_t>{64, 32}, {600, 300}}) {
    // The cosine lobe integrates to pi over the hemisphere, so E / pi of constant radiance 1 is 1
    // in every direction; a deviation is the kernel's own normalisation error.
    const Image input = lt::panorama(size.first, size.second, [](Dir) { return 1.0; });
    RadiancePyramid pyramid;
    lt::Quiet quiet;
    ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
    Image out(9, 5);
    ASSERT_EQ(ibl::lighting::irradiance(pyramid, out.span(), quiet), Status::ok);
    for (float v : out.rgb) EXPECT_NEAR(v, 1.0, 0.002) << size.first << "x" << size.second;
  }
}

}  // namespace
