#include <gtest/gtest.h>

#include "envmap.h"

// The single texel of a 1x1 map comes back from every lookup.
TEST(EquirectMapTest, OneTexelMapReturnsItsTexel) {
  float texel[3] = {0.25f, 0.5f, 2.0f};
  ibl::EquirectMap map(texel, 1, 1);
  for (float u : {0.0f, 0.3f, 1.0f}) {
    ibl::Rgb value = map.sampleBilinear(u, 1.0f - u);
    EXPECT_EQ(value.r, 0.25f);
    EXPECT_EQ(value.g, 0.5f);
    EXPECT_EQ(value.b, 2.0f);
  }
}
