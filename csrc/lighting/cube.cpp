// Radiance at the texel centres of cube faces (GL convention, see
// geometry.h), each texel read at the pyramid level of its solid angle.
#include <new>

#include "geometry.h"
#include "job.h"
#include "lookup.h"

namespace ibl::lighting {

Status cubeFaces(const RadiancePyramid& src, int32_t faceSize, float* faces, Control& control) {
  const int64_t n = faceSize;
  Job job(control, 6 * n);
  return job.run(6 * n, [&](int64_t item) {
    const int face = static_cast<int>(item / n);
    const int64_t r = item % n;
    float* out = faces + 3 * n * item;
    for (int64_t c = 0; c < n; ++c) {
      const double level = matchingLevel(src, cubeTexelSolidAngle(r, c, n));
      float acc[3] = {0.0f, 0.0f, 0.0f};
      addTrilinear(src, imageFraction(cubeTexelDirection(face, r, c, n)), level, 1.0f, acc);
      out[3 * c + 0] = acc[0];
      out[3 * c + 1] = acc[1];
      out[3 * c + 2] = acc[2];
    }
  });
}

}  // namespace ibl::lighting
