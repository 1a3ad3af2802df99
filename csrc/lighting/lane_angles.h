// Where directions fall in an equirectangular image, four at a time: the
// fractions a = phi / 2 pi + 1/2 across and b = theta / pi down of
// imageFraction (geometry.h), from float arc tangents of the module's own
// (a polynomial within a few float steps of the true angle, about 2e-7
// radians, a thousandth of a texel of a 4096-wide level), so that the cube
// prefilter's classes of texels need no call of the C library per sample.
//
// Written once as templates over the lane type: V is Lanes (four lanes of
// lanes.h) or float (one lane), M the matching mask (LaneMask or bool), and
// both give the same bits for the same direction, since each lane does the
// same float operations in the same order.
#ifndef LATLONG_IBL_LIGHTING_LANE_ANGLES_H
#define LATLONG_IBL_LIGHTING_LANE_ANGLES_H

#include <cmath>

#include "lanes.h"

namespace ibl::lighting {

namespace angles {

// The operations the templates use, for one float lane and for Lanes.
inline float splatOf(float, float f) { return f; }
inline Lanes splatOf(Lanes, float f) { return splat(f); }
inline bool greaterOf(float a, float b) { return a > b; }
inline LaneMask greaterOf(Lanes a, Lanes b) { return greater(a, b); }
inline bool equalOf(float a, float b) { return a == b; }
inline LaneMask equalOf(Lanes a, Lanes b) { return equal(a, b); }
inline float selectOf(bool m, float a, float b) { return m ? a : b; }
inline Lanes selectOf(LaneMask m, Lanes a, Lanes b) { return select(m, a, b); }
inline float absOf(float a) { return a > 0.0f ? a : 0.0f - a; }
inline Lanes absOf(Lanes a) { return absLanes(a); }
inline float sqrtOf(float a) { return std::sqrt(a); }
inline Lanes sqrtOf(Lanes a) { return sqrtLanes(a); }
inline void storeOf(float* p, float a) { *p = a; }
inline void storeOf(float* p, Lanes a) { storeLanes(p, a); }
inline float loadOf(float, const float* p) { return *p; }
inline Lanes loadOf(Lanes, const float* p) { return loadLanes(p); }
}  // namespace angles

// atan2(y, x) in (-pi, pi], 0 for (0, 0). The ratio t of the smaller to
// the larger magnitude, in [0, 1], is brought to [-tan(pi / 8), tan(pi / 8)]
// by atan t = pi / 4 + atan((t - 1) / (t + 1)) above tan(pi / 8), and the arc
// tangent there is an odd polynomial of degree 9.
template <class V>
inline V atan2Lanes(V y, V x) {
  using namespace angles;
  const V zero = splatOf(V{}, 0.0f), one = splatOf(V{}, 1.0f);
  const V ax = absOf(x), ay = absOf(y);
  const auto steep = greaterOf(ay, ax);
  const V big = selectOf(steep, ay, ax), small = selectOf(steep, ax, ay);
  const auto none = equalOf(big, zero);
  // One division: above tan(pi / 8), (t - 1) / (t + 1) is (small - big) /
  // (small + big).
  const auto upper = greaterOf(small, splatOf(V{}, 0.41421356f) * big);
  const V r = selectOf(upper, small - big, small) / selectOf(upper, small + big, selectOf(none, one, big));
  const V z = r * r;
  V p = splatOf(V{}, 8.05374449538e-2f) * z - splatOf(V{}, 1.38776856032e-1f);
  p = p * z + splatOf(V{}, 1.99777106478e-1f);
  p = p * z - splatOf(V{}, 3.33329491539e-1f);
  p = p * z * r + r;
  V angle = selectOf(upper, splatOf(V{}, 0.78539816f) + p, p);
  angle = selectOf(steep, splatOf(V{}, 1.57079633f) - angle, angle);
  angle = selectOf(greaterOf(zero, x), splatOf(V{}, 3.14159265f) - angle, angle);
  return selectOf(greaterOf(zero, y), zero - angle, angle);
}

// The image fractions (a across, b down) of the unit direction (x, y, z).
template <class V>
inline void imageFractionLanes(V x, V y, V z, V& a, V& b) {
  using namespace angles;
  a = atan2Lanes(z, x) * splatOf(V{}, 0.15915494f) + splatOf(V{}, 0.5f);
  b = atan2Lanes(sqrtOf(x * x + z * z), y) * splatOf(V{}, 0.31830989f);
}

}  // namespace ibl::lighting

#endif
