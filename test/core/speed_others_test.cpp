// The direction table built from row and column terms against the texel by
// texel builder, the re-rendering of a large image at every row alignment
// against the literal loop, and the face renderer's shared-coordinate rows against the literal build's
// texel loop, for face sizes that getCubmap never selects (odd ones have no
// mirror row pairs and take the plain order; even ones pair rows), with the
// same bits in every texel (any NaN equals any NaN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/envmap.h"
#include "reference/envmap.h"

namespace {

bool sameTexel(const float* a, const float* b) {
  for (int c = 0; c < 3; ++c) {
    if (std::isnan(a[c]) && std::isnan(b[c])) continue;
    if (std::memcmp(a + c, b + c, sizeof(float)) != 0) return false;
  }
  return true;
}

TEST(CubeFaceRowsTest, EveryFaceSizeMatchesThePlainLoop) {
  const int32_t width = 37, height = 18;
  std::mt19937 engine(7u);
  std::uniform_real_distribution<float> value(-1.0f, 4.0f);
  std::vector<float> pixels(width * height * 3);
  for (float& v : pixels) v = value(engine);
  pixels[5] = NAN;
  pixels[width * 3 * 9 + 40] = INFINITY;
  ibl::EquirectMap map(pixels.data(), width, height);
  ibl::reference::EquirectMap reference(pixels.data(), width, height);

  for (int32_t size : {1, 2, 3, 9, 12, 30, 64, 100}) {
    std::vector<float> mine(size * size * 3, 7.0f), theirs(size * size * 3, 7.0f);
    for (int face = 0; face < 6; ++face) {
      map.renderCubeFace(face, size, reinterpret_cast<ibl::Rgb*>(mine.data()), 3 * size * size);
      reference.renderCubeFace(face, size, reinterpret_cast<ibl::Rgb*>(theirs.data()),
                               3 * size * size);
      for (int32_t t = 0; t < size * size; ++t) {
        ASSERT_TRUE(sameTexel(&mine[3 * t], &theirs[3 * t]))
            << "face " << face << ", size " << size << ", texel " << t;
      }
    }
  }
}

// The module builds its table from row and column terms; the literal build
// computes every entry's angles afresh.
TEST(DirectionTableTest, RowAndColumnTermsGiveTheLiteralTable) {
  for (auto size : {std::pair<int32_t, int32_t>{1, 1}, {3, 1}, {1, 5}, {7, 3}, {64, 32},
                    {255, 129}, {1000, 7}}) {
    const int32_t width = size.first, height = size.second;
    std::unique_ptr<ibl::Vec3[]> plain(ibl::reference::buildDirectionTable(width, height));
    std::unique_ptr<ibl::Vec3[]> fast(ibl::buildDirectionTable(width, height));
    ASSERT_TRUE(plain && fast);
    ASSERT_EQ(std::memcmp(plain.get(), fast.get(), sizeof(ibl::Vec3) * width * height), 0)
        << width << " x " << height;
  }
}

// Large images take stores that bypass the caches, in 32- or 16-byte pieces
// as each row's start allows: rows of 1030 texels are 12360 bytes, so row
// starts step through every alignment, and each base offset shifts them.
TEST(RenderShRadianceTest, LargeImagesAtEveryAlignmentMatchTheLiteralLoop) {
  const int32_t width = 1030, height = 400;
  const size_t floats = static_cast<size_t>(width) * height * 3;
  std::mt19937 engine(3u);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  float matrices[48];
  for (float& m : matrices) m = value(engine);
  std::vector<float> mine(floats + 16), theirs(floats);
  ibl::reference::EquirectMap(theirs.data(), width, height).renderShRadiance(matrices);
  for (size_t offset : {0, 1, 2, 4}) {
    float* image = mine.data() + offset;
    std::fill(mine.begin(), mine.end(), 7.0f);
    ibl::EquirectMap(image, width, height).renderShRadiance(matrices);
    for (size_t t = 0; t < floats / 3; ++t) {
      ASSERT_TRUE(sameTexel(image + 3 * t, &theirs[3 * t])) << "offset " << offset << ", texel " << t;
    }
    for (size_t f = floats + offset; f < mine.size(); ++f) ASSERT_EQ(mine[f], 7.0f);
  }
}

}  // namespace
