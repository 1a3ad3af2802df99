// The GGX specular prefilter at the texel centres of cube faces.
#include <memory>
#include <new>

#include "geometry.h"
#include "job.h"
#include "rough_lobe.h"
#include "smooth_lobe.h"
#include "specular_paths.h"

namespace ibl::lighting {

namespace {

Status roughCube(const RadiancePyramid& src, float roughness, int sampleCount, int64_t n, float* faces,
                 Control& control) {
  return runRough(src, roughness, sampleCount, 6 * n, control, [&](const RoughSource& source, int64_t item) {
    const int face = static_cast<int>(item / n);
    const int64_t r = item % n;
    float* out = faces + 3 * n * item;
    for (int64_t c = 0; c < n; ++c) source.at(cubeTexelDirection(face, r, c, n), out + 3 * c);
  });
}

Status smoothCube(const RadiancePyramid& src, float roughness, int sampleCount, int64_t n, float* faces,
                  Control& control) {
  std::unique_ptr<SmoothLobe> lobe;
  try {
    lobe.reset(new SmoothLobe(smoothLobe(src, roughness, sampleCount, 6 * n * n)));
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  Job job(control, smoothLobeRowsToBuild(src, *lobe) + 6 * n);
  try {
    if (finishSmoothLobe(src, *lobe, job) != Status::ok) return job.status();
    return job.run(6 * n, [&](int64_t item) {
      const int face = static_cast<int>(item / n);
      const int64_t r = item % n;
      float* out = faces + 3 * n * item;
      for (int64_t c = 0; c < n; ++c) {
        const Vec3 normal = cubeTexelDirection(face, r, c, n);
        const Frame frame = frameAround(normal);
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (const LobeSample& s : lobe->samples) addBilinear(lobe->rows(src, s), imageFraction(toWorld(frame, s)), s.weight, acc);
        out[3 * c + 0] = acc[0] * lobe->norm;
        out[3 * c + 1] = acc[1] * lobe->norm;
        out[3 * c + 2] = acc[2] * lobe->norm;
        lobe->addBright(normal, out + 3 * c);
      }
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace

Status prefilterSpecularCube(const RadiancePyramid& src, float roughness, int sampleCount, int32_t faceSize,
                             float* faces, Control& control) {
  if (!(roughness > 0.0f) || lobeWithinTexel(src, roughness)) return cubeFaces(src, faceSize, faces, control);
  if (roughness >= kSpecularRoughLobe) return roughCube(src, roughness, sampleCount, faceSize, faces, control);
  return smoothCube(src, roughness, sampleCount, faceSize, faces, control);
}

}  // namespace ibl::lighting
