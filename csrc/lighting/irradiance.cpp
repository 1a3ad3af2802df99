// Irradiance over pi by a cosine convolution: every output texel sums
// max(0, n.l) L(l) dl / pi over all texels of one small pyramid level,
// fine enough that a sun lands where it is and small enough to be quick.
#include <new>

#include "geometry.h"
#include "job.h"
#include "level_points.h"

namespace ibl::lighting {

int irradianceSourceLevel(const RadiancePyramid& src) {
  int k = 0;
  while (k + 1 < src.levelCount()) {
    const ImageView level = src.level(k);
    if (static_cast<int64_t>(level.width) * level.height <= kIrradianceSourceTexels) break;
    ++k;
  }
  return k;
}

namespace {

inline Lanes clampedCosine(Lanes c) { return positivePart(c); }

}  // namespace

Status irradiance(const RadiancePyramid& src, ImageSpan dst, Control& control) {
  Job job(control, dst.height);
  try {
    const LevelPoints points = levelMoments(src.level(irradianceSourceLevel(src)), 1.0 / kPi);
    return job.run(dst.height, [&](int64_t i) {
      float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
      for (int64_t j = 0; j < dst.width; ++j)
        convolve(points, texelDirection(i, j, dst.width, dst.height), clampedCosine, out + 3 * j, nullptr);
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

Status irradianceCube(const RadiancePyramid& src, int32_t faceSize, float* faces, Control& control) {
  const int64_t n = faceSize;
  Job job(control, 6 * n);
  try {
    const LevelPoints points = levelMoments(src.level(irradianceSourceLevel(src)), 1.0 / kPi);
    return job.run(6 * n, [&](int64_t item) {
      const int face = static_cast<int>(item / n);
      const int64_t r = item % n;
      float* out = faces + 3 * n * item;
      for (int64_t c = 0; c < n; ++c)
        convolve(points, cubeTexelDirection(face, r, c, n), clampedCosine, out + 3 * c, nullptr);
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace ibl::lighting
