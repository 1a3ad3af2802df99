// For the tests that compare the module with the literal build: texels with
// the same bits in every channel, any NaN equal to any NaN.
#ifndef LATLONG_IBL_TEST_SAME_TEXEL_H
#define LATLONG_IBL_TEST_SAME_TEXEL_H

#include <cmath>
#include <cstring>

inline bool sameTexel(const float* a, const float* b) {
  for (int c = 0; c < 3; ++c) {
    if (std::isnan(a[c]) && std::isnan(b[c])) continue;
    if (std::memcmp(a + c, b + c, sizeof(float)) != 0) return false;
  }
  return true;
}

#endif
