// OpenEXR environment maps in the module's frame (codecs/exr_envmap.cpp): the
// latitude-longitude turn at widths that are and are not multiples of 4,
// and the cube's faces, against the face layout written out in the test
// (each face filled with its own number, the texel of every output
// direction must hold the number of the face its largest coordinate picks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/exr_envmap.h"

namespace {

TEST(ExrEnvmap, LatlongTurnShiftsColumnsByAQuarterTurn) {
  // Column k holds (k, 10 k, 100 k).
  for (int32_t width : {4, 8, 12, 64}) {
    std::vector<float> src(3 * width), dst(3 * width);
    for (int32_t k = 0; k < width; ++k) {
      src[3 * k] = static_cast<float>(k);
      src[3 * k + 1] = 10.0f * k;
      src[3 * k + 2] = 100.0f * k;
    }
    ibl::codecs::turnLatlongRow(src.data(), dst.data(), width);
    for (int32_t j = 0; j < width; ++j) {
      const int32_t from = (j - width / 4 + width) % width;
      EXPECT_EQ(dst[3 * j], static_cast<float>(from)) << width << " column " << j;
      EXPECT_EQ(dst[3 * j + 2], 100.0f * from);
    }
  }
}

TEST(ExrEnvmap, LatlongTurnBlendsAtWidthsThatAreNotMultiplesOfFour) {
  // Width 6: a quarter turn is 1.5 columns, so column j is halfway between
  // columns j - 2 and j - 1 (wrapping).
  const int32_t width = 6;
  std::vector<float> src(3 * width), dst(3 * width);
  for (int32_t k = 0; k < width; ++k) src[3 * k] = src[3 * k + 1] = src[3 * k + 2] = static_cast<float>(k * k);
  ibl::codecs::turnLatlongRow(src.data(), dst.data(), width);
  for (int32_t j = 0; j < width; ++j) {
    const int32_t a = (j - 2 + width) % width, b = (j - 1 + width) % width;
    EXPECT_FLOAT_EQ(dst[3 * j], 0.5f * (a * a + b * b)) << "column " << j;
  }
}

TEST(ExrEnvmap, CubeFacesLandWhereTheirDirectionsPoint) {
  const int32_t face = 8;
  std::vector<float> cube(static_cast<size_t>(6) * face * face * 3);
  for (int f = 0; f < 6; ++f) {
    for (int64_t t = 0; t < int64_t(face) * face * 3; ++t) cube[static_cast<size_t>(f) * face * face * 3 + t] = static_cast<float>(f);
  }
  const int32_t width = 4 * face, height = 2 * face;
  std::vector<float> out(static_cast<size_t>(width) * height * 3, -1.0f);
  ibl::codecs::cubeToLatlongRows(cube.data(), face, out.data(), 0, height);
  const double pi = 3.14159265358979323846;
  int checked = 0;
  for (int32_t i = 0; i < height; ++i) {
    const double theta = (i + 0.5) * pi / height;
    for (int32_t j = 0; j < width; ++j) {
      const double phi = ((j + 0.5) / width - 0.5) * 2 * pi;
      const double d[3] = {std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      // The face order +X, -X, +Y, -Y, +Z, -Z; directions close to an edge
      // blend two faces and are left out.
      int axis = 0;
      for (int k = 1; k < 3; ++k) {
        if (std::fabs(d[k]) > std::fabs(d[axis])) axis = k;
      }
      const double second = std::fmax(std::fabs(d[(axis + 1) % 3]), std::fabs(d[(axis + 2) % 3]));
      if (std::fabs(d[axis]) - second < 0.2) continue;
      const int expected = 2 * axis + (d[axis] > 0 ? 0 : 1);
      EXPECT_EQ(out[3 * (static_cast<size_t>(i) * width + j)], static_cast<float>(expected)) << "row " << i << ", column " << j;
      ++checked;
    }
  }
  EXPECT_GT(checked, width * height / 3);
}

}  // namespace
