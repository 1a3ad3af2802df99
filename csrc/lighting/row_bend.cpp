#include "row_bend.h"

#include <algorithm>
#include <cmath>

#include "geometry.h"

namespace ibl::lighting {

std::vector<float> rowBends(int32_t height) {
  std::vector<float> bends(static_cast<size_t>(std::max(0, height - 1)));
  const double d = kPi / height;
  for (int32_t i = 0; i + 1 < height; ++i) {
    const double a = (i + 0.5) * d, b = a + d;  // the two centres
    const double ca = std::cos(a), cb = std::cos(b), sa = std::sin(a), sb = std::sin(b);
    // Over the interval, with u = theta - a and dOmega / 2 pi = sin theta dtheta:
    // linear = integral of (1 - u/d), bump = integral of (u/d)(1 - u/d).
    const double linear = ca - (sb - sa) / d;
    const double s1 = -d * cb + sb - sa;
    const double s2 = -d * d * cb + 2.0 * (d * sb + cb - ca);
    const double bump = s1 / d - s2 / (d * d);
    // Solid angle (over 2 pi) from row i's centre to the row edge.
    const double share = 2.0 * std::sin(a + 0.25 * d) * std::sin(0.25 * d);
    double c = bump > 0.0 ? (linear - share) / bump : 0.0;
    c = std::min(1.0, std::max(-1.0, c));
    bends[static_cast<size_t>(i)] = static_cast<float>(c);
  }
  return bends;
}

}  // namespace ibl::lighting
