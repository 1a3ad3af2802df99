// Cube faces in GL convention, the 2 x 2 reduction and the pyramid: known
// directions land on known texels, and every reduction keeps the mean.
#include <gtest/gtest.h>

#include <algorithm>

#include "lighting.h"
#include "lighting_support.h"

namespace {

using ibl::lighting::RadiancePyramid;
using ibl::lighting::Status;
using lt::Dir;
using lt::Image;

// A smooth panorama that tells every direction apart: (x, y, z) mapped to
// the three channels.
Image directionPanorama(int32_t w, int32_t h) {
  Image img(w, h);
  for (int64_t i = 0; i < h; ++i)
    for (int64_t j = 0; j < w; ++j) {
      const Dir d = lt::centre(i, j, w, h);
      float* p = img.at(i, j);
      p[0] = static_cast<float>(2 + d.x);
      p[1] = static_cast<float>(2 + d.y);
      p[2] = static_cast<float>(2 + d.z);
    }
  return img;
}

TEST(LightingCube, FacesLookWhereTheGlConventionSays) {
  const Image input = directionPanorama(256, 128);
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  const int32_t n = 16;
  std::vector<float> faces(6 * n * n * 3);
  ASSERT_EQ(ibl::lighting::cubeFaces(pyramid, n, faces.data(), quiet), Status::ok);
  double worst = 0;
  for (int f = 0; f < 6; ++f)
    for (int64_t r = 0; r < n; ++r)
      for (int64_t c = 0; c < n; ++c) {
        const Dir d = lt::cubeDir(f, r, c, n);
        const float* p = &faces[3 * ((f * n + r) * n + c)];
        // Reduced levels shorten the mean direction a little; the angle
        // between read and true direction is what must be small.
        const double angle = lt::angleDegrees({p[0] - 2.0, p[1] - 2.0, p[2] - 2.0}, d);
        worst = std::max(worst, angle);
      }
  EXPECT_LT(worst, 2.0);
  // Known texels: the first row of +Y looks towards -Z (t = -1), the last
  // column of +X towards -Z (s = +1), the first row of -Y towards +Z.
  auto texel = [&](int f, int r, int c) { return &faces[3 * ((f * n + r) * n + c)]; };
  EXPECT_LT(texel(2, 0, n / 2)[2], 1.4f);
  EXPECT_LT(texel(0, n / 2, n - 1)[2], 1.4f);
  EXPECT_GT(texel(3, 0, n / 2)[2], 2.6f);
  EXPECT_GT(texel(4, n / 2, n / 2)[2], 2.95f);  // +Z face centre
  EXPECT_LT(texel(1, n / 2, n / 2)[0], 1.05f);  // -X face centre
}

TEST(LightingCube, SpecularCubeAtRoughnessZeroIsTheFaces) {
  const Image input = directionPanorama(64, 32);
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  const int32_t n = 8;
  std::vector<float> a(6 * n * n * 3), b(6 * n * n * 3);
  ASSERT_EQ(ibl::lighting::cubeFaces(pyramid, n, a.data(), quiet), Status::ok);
  ASSERT_EQ(ibl::lighting::prefilterSpecularCube(pyramid, 0.0f, 0, n, b.data(), quiet), Status::ok);
  EXPECT_EQ(a, b);
}

// Cube and panorama prefilters compute one integral: the centre texels of
// the -Z and +Z faces (odd size: exactly (0, 0, -1) and (0, 0, 1)) agree
// with the two texels of a 2 x 1 panorama, which look the same ways.
TEST(LightingCube, SpecularCubeAgreesWithThePanoramaWhereTheyMeet) {
  const Image input = lt::panorama(128, 64, lt::gaussianLight({0.3, 0.2, -0.93}, 8.0, 5.0), 0.7, 1.2);
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  for (float roughness : {0.2f, 0.6f}) {
    const int32_t n = 15;
    std::vector<float> cube(6 * n * n * 3);
    ASSERT_EQ(ibl::lighting::prefilterSpecularCube(pyramid, roughness, 0, n, cube.data(), quiet), Status::ok);
    Image pano(2, 1);
    ASSERT_EQ(ibl::lighting::prefilterSpecular(pyramid, roughness, 0, pano.span(), quiet), Status::ok);
    const float* minusZ = &cube[3 * ((5 * n + 7) * n + 7)];
    const float* plusZ = &cube[3 * ((4 * n + 7) * n + 7)];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(minusZ[c], pano.at(0, 0)[c], 0.01 * pano.at(0, 0)[c]) << "roughness " << roughness;
      EXPECT_NEAR(plusZ[c], pano.at(0, 1)[c], 0.01 * pano.at(0, 0)[c]) << "roughness " << roughness;
    }
    EXPECT_GT(minusZ[0], 10 * plusZ[0]);  // the light is towards -Z
  }
}

TEST(LightingReduce, KeepsTheMeanAtEverySize) {
  const std::pair<int32_t, int32_t> sizes[] = {{64, 32}, {63, 31}, {5, 3}, {2, 1}, {1, 1}, {7, 1}, {1, 6}};
  for (auto size : sizes) {
    Image input = lt::panorama(size.first, size.second, [](Dir d) { return 1 + d.y * d.y + 0.5 * d.x; }, 0.5, 2);
    input.at(0, 0)[0] += 9.0f;
    Image out((size.first + 1) / 2, (size.second + 1) / 2);
    lt::Quiet quiet;
    ASSERT_EQ(ibl::lighting::reduce(input.view(), out.span(), quiet), Status::ok);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(lt::meanRadiance(out, c), lt::meanRadiance(input, c), 1e-5 * lt::meanRadiance(input, c))
          << size.first << "x" << size.second << " channel " << c;
  }
}

TEST(LightingReduce, EvenSizesAverageTwoByTwoWithRowSolidAngles) {
  Image input(4, 4);
  for (size_t k = 0; k < input.rgb.size(); ++k) input.rgb[k] = static_cast<float>(k % 7);
  Image out(2, 2);
  lt::Quiet quiet;
  ASSERT_EQ(ibl::lighting::reduce(input.view(), out.span(), quiet), Status::ok);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t j = 0; j < 2; ++j) {
      const double w0 = lt::texelSolidAngle(2 * i, 4, 4), w1 = lt::texelSolidAngle(2 * i + 1, 4, 4);
      for (int c = 0; c < 3; ++c) {
        const double top = input.at(2 * i, 2 * j)[c] + input.at(2 * i, 2 * j + 1)[c];
        const double bottom = input.at(2 * i + 1, 2 * j)[c] + input.at(2 * i + 1, 2 * j + 1)[c];
        EXPECT_NEAR(out.at(i, j)[c], 0.5 * (w0 * top + w1 * bottom) / (w0 + w1), 1e-5);
      }
    }
}

TEST(LightingPyramid, LevelsHalveDownToOneTexelAndKeepTheMean) {
  const Image input = lt::panorama(100, 37, [](Dir d) { return 2 + d.x + d.y * d.z; });
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  ASSERT_EQ(pyramid.levelCount(), 8);  // 100x37 50x19 25x10 13x5 7x3 4x2 2x1 1x1
  EXPECT_EQ(pyramid.level(0).rgb, input.rgb.data());
  EXPECT_EQ(pyramid.level(3).width, 13);
  EXPECT_EQ(pyramid.level(3).height, 5);
  EXPECT_EQ(pyramid.level(7).width, 1);
  EXPECT_EQ(pyramid.level(7).height, 1);
  const double mean = lt::meanRadiance(input);
  for (int k = 1; k < pyramid.levelCount(); ++k) {
    const ibl::lighting::ImageView v = pyramid.level(k);
    Image copy(v.width, v.height);
    std::copy(v.rgb, v.rgb + copy.rgb.size(), copy.rgb.begin());
    EXPECT_NEAR(lt::meanRadiance(copy), mean, 1e-5 * mean) << "level " << k;
  }
}


// The texels over 50 times the mean radiance (in any channel) of `level`,
// as row * width + column, counted here from the level's values.
std::vector<int64_t> texelsOver50TimesTheMean(const ibl::lighting::ImageView& level, const Image& input) {
  const double mean[3] = {lt::meanRadiance(input, 0), lt::meanRadiance(input, 1), lt::meanRadiance(input, 2)};
  std::vector<int64_t> out;
  for (int64_t k = 0; k < static_cast<int64_t>(level.width) * level.height; ++k)
    for (int c = 0; c < 3; ++c)
      if (level.rgb[3 * k + c] > 50 * mean[c]) {
        out.push_back(k);
        break;
      }
  return out;
}

TEST(LightingPyramid, FindsTheSunOnceBuilt) {
  struct Case {
    const char* name;
    int rows, columns;  // a block of bright texels on the equator, blue only
    int level;          // where the sun is expected
  };
  // 300 texels are too many for level 0; their 2 x 2 blocks are fewer.
  const Case cases[] = {{"no sun", 0, 0, -1}, {"three texels", 1, 3, 0}, {"300 texels", 6, 50, 1}};
  for (const Case& c : cases) {
    Image input = lt::panorama(256, 128, [](Dir d) { return 1 + 0.5 * d.y; });
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < c.columns; ++j) input.at(60 + i, 40 + j)[2] = 1e5f;
    RadiancePyramid pyramid;
    lt::Quiet quiet;
    ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
    EXPECT_EQ(pyramid.brightLevel(), c.level) << c.name;
    if (c.level < 0) {
      EXPECT_TRUE(pyramid.brightTexels().empty()) << c.name;
      continue;
    }
    const std::vector<int64_t> expected = texelsOver50TimesTheMean(pyramid.level(c.level), input);
    EXPECT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(pyramid.brightTexels(), expected) << c.name;
  }
}

}  // namespace
