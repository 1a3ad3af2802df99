// Cube faces (core/cube.cpp): every texel is the map's own direction lookup
// of the face table's point divided by its length, bit for bit, and the
// shared-coordinate rows give the literal build's texels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/envmap.h"
#include "reference/envmap.h"
#include "same_texel.h"

namespace {

ibl::Vec3 facePoint(int face, float b, float i, float j) {
  switch (face) {
    case 0: return {b, b - i, j - b};
    case 1: return {b - j, b - i, b};
    case 2: return {-b, b - i, b - j};
    case 3: return {j - b, b - i, -b};
    case 4: return {i - b, b, j - b};
    default: return {b - i, -b, j - b};
  }
}

bool sameBits(const ibl::Rgb& a, const ibl::Rgb& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CubeFaceTest, TexelsAreLookupsOfTheNormalisedFacePoints) {
  const int32_t width = 48, height = 24;
  std::mt19937 engine(99u);
  std::uniform_real_distribution<float> value(0.0f, 10.0f);
  std::vector<float> pixels(width * height * 3);
  for (float& v : pixels) v = value(engine);
  ibl::EquirectMap map(pixels.data(), width, height);

  const int32_t n = 32;
  std::vector<ibl::Rgb> face(n * n);
  for (int f = 0; f < 6; ++f) {
    map.renderCubeFace(f, n, face.data(), 12 * n * n);
    bool reciprocalDiffers = false;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        ibl::Vec3 p = facePoint(f, n * 0.5f, static_cast<float>(i), static_cast<float>(j));
        float squares = p.x * p.x + p.y * p.y;
        squares = squares + p.z * p.z;
        const float l = std::sqrt(squares);
        const ibl::Rgb want = map.sampleDirection(p.x / l, p.y / l, p.z / l);
        ASSERT_TRUE(sameBits(face[i * n + j], want)) << "face " << f << " texel " << i << ", " << j;
        // Multiplying by 1/l instead of dividing is a different result
        // somewhere on every face, so the comparison can see it.
        const float inv = 1.0f / l;
        if (!sameBits(want, map.sampleDirection(p.x * inv, p.y * inv, p.z * inv))) {
          reciprocalDiffers = true;
        }
      }
    }
    EXPECT_TRUE(reciprocalDiffers) << "face " << f;
    EXPECT_EQ(map.directionTable, nullptr);
  }
}

// The face's own buffer check: a length below 3 x n x n prints the message
// and writes nothing.
TEST(CubeFaceTest, ShortFaceBufferIsRefused) {
  float texel[3] = {1.0f, 2.0f, 3.0f};
  ibl::EquirectMap map(texel, 1, 1);
  std::vector<ibl::Rgb> face(64, ibl::Rgb{-1.0f, -1.0f, -1.0f});
  testing::internal::CaptureStdout();
  map.renderCubeFace(0, 8, face.data(), 191);
  map.renderCubeFace(9, 8, face.data(), 191);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[c++ err] buffer too small 191 need 192\n[c++ err] buffer too small 191 need 192\n");
  for (const ibl::Rgb& t : face) EXPECT_EQ(t.r, -1.0f);
  testing::internal::CaptureStdout();
  map.renderCubeFace(0, 8, face.data(), 192);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (const ibl::Rgb& t : face) EXPECT_TRUE(sameBits(t, ibl::Rgb{1.0f, 2.0f, 3.0f}));
}

// The face renderer's shared-coordinate rows against the literal build's
// texel loop, for face sizes that getCubmap never selects (odd ones have no
// mirror row pairs and take the plain order; even ones pair rows), with the
// same bits in every texel (any NaN equals any NaN).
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

}  // namespace
