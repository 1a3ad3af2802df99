// Irradiance over pi by a cosine convolution: every output texel sums
// max(0, n.l) L(l) dl / pi over all texels of one small pyramid level,
// fine enough that a sun lands where it is and small enough to be quick.
// A sun is taken out of that level and its texels, from a finer level,
// summed one by one: near an output texel's horizon, where the cosine
// falls to zero across a texel, a coarse texel would put the sun up to
// half its width off.
#include <memory>
#include <new>

#include "bright.h"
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

// The source level's texels at their first moments, under the sun's
// ceiling when it has a sun, and the sun's texels (radiance over the
// ceiling) from a finer level.
struct IrradianceSource {
  LevelPoints points;
  BrightSplit bright;
  LevelPoints sun;

  void at(Vec3 n, float* out) const {
    convolve(points, n, clampedCosine, out, nullptr);
    if (sun.count == 0) return;
    float b[3];
    convolve(sun, n, clampedCosine, b, nullptr);
    out[0] += b[0];
    out[1] += b[1];
    out[2] += b[2];
  }
};

// Runs an irradiance job: finds the sun, rebuilds the source level without
// it, lists the points, then calls item(i) for `count` items.
template <class Item>
Status runIrradiance(const RadiancePyramid& src, int64_t count, Control& control, Item item) {
  std::unique_ptr<IrradianceSource> source;
  const int level = irradianceSourceLevel(src);
  try {
    source.reset(new IrradianceSource);
    source->bright = findBright(src, level);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  Job job(control, source->bright.rowsToBuild(src) + count);
  try {
    if (finishBrightSplit(src, source->bright, job) != Status::ok) return job.status();
    source->points = levelMoments(source->bright.view(src, level), 1.0 / kPi);
    if (source->bright.level >= 0) {
      source->sun = source->bright.excess;
      for (auto* a : {&source->sun.r, &source->sun.g, &source->sun.b})
        for (float& v : *a) v = static_cast<float>(v / kPi);
    }
    return job.run(count, [&](int64_t i) { item(*source, i); });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace

Status irradiance(const RadiancePyramid& src, ImageSpan dst, Control& control) {
  return runIrradiance(src, dst.height, control, [&](const IrradianceSource& source, int64_t i) {
    float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
    for (int64_t j = 0; j < dst.width; ++j) source.at(texelDirection(i, j, dst.width, dst.height), out + 3 * j);
  });
}

Status irradianceCube(const RadiancePyramid& src, int32_t faceSize, float* faces, Control& control) {
  const int64_t n = faceSize;
  return runIrradiance(src, 6 * n, control, [&](const IrradianceSource& source, int64_t item) {
    const int face = static_cast<int>(item / n);
    const int64_t r = item % n;
    float* out = faces + 3 * n * item;
    for (int64_t c = 0; c < n; ++c) source.at(cubeTexelDirection(face, r, c, n), out + 3 * c);
  });
}

}  // namespace ibl::lighting
