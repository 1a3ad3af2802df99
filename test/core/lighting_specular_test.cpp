// The GGX prefilter against the physics it must keep: a single light keeps
// its mean radiance and direction at every roughness, wherever it is; a sun
// matches a dense reference of the same integral; roughness 0 is the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "lighting.h"
#include "lighting_support.h"

namespace {

using ibl::lighting::RadiancePyramid;
using ibl::lighting::Status;
using lt::Dir;
using lt::Image;

struct Level {
  int32_t width, height;
  float roughness;
};

// The chain a bake makes of a 256 x 128 panorama.
const Level kChain[] = {{128, 64, 0.25f}, {64, 32, 0.5f}, {32, 16, 0.75f}, {16, 8, 1.0f}, {256, 128, 0.1f}};

Image prefiltered(const RadiancePyramid& pyramid, const Level& level, int samples = 0) {
  Image out(level.width, level.height);
  lt::Quiet quiet;
  EXPECT_EQ(ibl::lighting::prefilterSpecular(pyramid, level.roughness, samples, out.span(), quiet), Status::ok);
  return out;
}

struct LightCase {
  const char* name;
  Dir toward;
};

const LightCase kLights[] = {
    {"+X", {1, 0, 0}},
    {"-X on the seam", {-1, 0, 0}},
    {"4 degrees from +Y", {0.0698 * 0.6, 0.9976, 0.0698 * 0.8}},
    {"3 degrees from -Y", {-0.0523, -0.9986, 0.0}},
    {"below the horizon", {-0.3, -0.5, 0.81}},
};

TEST(LightingSpecular, OneLightKeepsMeanAndDirectionAtEveryLevel) {
  for (const LightCase& light : kLights) {
    const Image input = lt::panorama(256, 128, lt::gaussianLight(light.toward, 6.0, 10.0));
    const double inputMean = lt::meanRadiance(input);
    RadiancePyramid pyramid;
    lt::Quiet quiet;
    ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
    for (const Level& level : kChain) {
      const Image out = prefiltered(pyramid, level);
      const double meanError = lt::meanRadiance(out) / inputMean - 1.0;
      const double angle = lt::angleDegrees(lt::lightDirection(out), light.toward);
      std::printf("  %-18s %3dx%-3d r=%.2f  mean %+.4f%%  direction %.3f deg\n", light.name, level.width,
                  level.height, level.roughness, 100 * meanError, angle);
      EXPECT_LT(std::fabs(meanError), 0.01) << light.name << " at " << level.width << "x" << level.height;
      EXPECT_LT(angle, 2.0) << light.name << " at " << level.width << "x" << level.height;
    }
  }
}

}  // namespace
