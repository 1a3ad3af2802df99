// lighting::reduceTimes (csrc/lighting/reduce.cpp): many halvings in one
// pass down the rows, against the pyramid's levels, which are made one
// whole halving at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lighting_support.h"

namespace {

using ibl::lighting::RadiancePyramid;
using ibl::lighting::Status;
using lt::Image;

// Texels that differ from row to row and column to column, cheap to make.
Image ramp(int32_t w, int32_t h) {
  Image img(w, h);
  for (size_t k = 0; k < img.rgb.size(); ++k) img.rgb[k] = static_cast<float>((k * 2654435761u) % 1000003u) * 1e-3f;
  return img;
}

TEST(LightingReduce, ManyHalvingsInOnePassAreThePyramidsLevels) {
  // One band and several; odd sizes (three overlapping rows); levels
  // between of 4 KB pages and of huge pages, given back as the pass goes.
  const struct {
    int32_t w, h;
    int times;
  } cases[] = {{64, 32, 3}, {37, 19, 4}, {5, 3, 2}, {1500, 1001, 2}, {2048, 1024, 3}, {4096, 2048, 2}, {300, 7, 5}};
  for (const auto& c : cases) {
    const Image input = ramp(c.w, c.h);
    RadiancePyramid pyramid;
    lt::Quiet quiet;
    ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
    const ibl::lighting::ImageView want = pyramid.level(c.times);
    std::vector<float> got(3 * static_cast<size_t>(want.width) * want.height, -1.0f);
    ASSERT_EQ(ibl::lighting::reduceTimes(input.view(), c.times, {got.data(), want.width, want.height}, quiet), Status::ok);
    EXPECT_EQ(std::memcmp(got.data(), want.rgb, got.size() * sizeof(float)), 0) << c.w << " x " << c.h << ", " << c.times;
  }
}

TEST(LightingReduce, ACancelledPassStopsAndSaysSo) {
  const Image input = ramp(1024, 512);
  lt::CancelAfter cancel(3);
  std::vector<float> out(3 * 128 * 64);
  EXPECT_EQ(ibl::lighting::reduceTimes(input.view(), 3, {out.data(), 128, 64}, cancel), Status::cancelled);
}

}  // namespace
