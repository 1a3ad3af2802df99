// GGX specular prefilter (n = v = r) with filtered importance sampling on
// equirectangular images. Every sample reads the pyramid at the level whose
// texels have the solid angle the sample stands for.
//
// Smooth lobes take the ring samples of ggxLobeSamples (smooth_lobe.h) along
// each output row (row_taps.h). Rough lobes (roughness >= kSpecularRoughLobe)
// are summed over the texel centres of one level (rough_lobe.h).
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "geometry.h"
#include "job.h"
#include "lookup.h"
#include "rough_lobe.h"
#include "row_taps.h"
#include "smooth_lobe.h"
#include "specular_paths.h"

namespace ibl::lighting {

int defaultSpecularSamples(float roughness) {
  if (roughness >= kSpecularRoughLobe) return static_cast<int>(kSpecularRoughLobeTexels);
  // Probe the ring pattern on a 4096 x 2048 pyramid (the count does not
  // depend on the size).
  return static_cast<int>(ggxLobeSamples(roughness, defaultRingWidening(roughness), 4 * kPi / (4096.0 * 2048.0), 20)
                              .size());
}

namespace {

void prefilterRow(const RadiancePyramid& src, const SmoothLobe& lobe, ImageSpan dst, int32_t i) {
  const int64_t w = dst.width;
  std::unique_ptr<float[]> sums(new float[3 * static_cast<size_t>(w)]());
  const RowSums acc{sums.get(), sums.get() + w, sums.get() + 2 * w};
  sumSamplesAlongRow(src, lobe, 0, lobe.samples.size(), dst.width, dst.height, i, acc);
  float* out = dst.rgb + 3 * w * i;
  for (int64_t j = 0; j < w; ++j) {
    out[3 * j + 0] = acc.r[j] * lobe.norm;
    out[3 * j + 1] = acc.g[j] * lobe.norm;
    out[3 * j + 2] = acc.b[j] * lobe.norm;
  }
  if (lobe.bright.level >= 0)
    for (int32_t j = 0; j < dst.width; ++j) lobe.addBright(texelDirection(i, j, dst.width, dst.height), out + 3 * j);
}

// Roughness 0: the input, copied at its own size, else looked up at the
// texel centres of `dst` in the level that matches their solid angle.
Status resampleEquirect(const RadiancePyramid& src, ImageSpan dst, Control& control) {
  const ImageView base = src.level(0);
  Job job(control, dst.height);
  if (dst.width == base.width && dst.height == base.height) {
    const size_t rowFloats = 3 * static_cast<size_t>(base.width);
    return job.run(dst.height, [&](int64_t i) {
      std::memcpy(dst.rgb + rowFloats * i, base.rgb + rowFloats * i, rowFloats * sizeof(float));
    });
  }
  const double level = matchingLevel(src, meanTexelSolidAngle(dst.width, dst.height));
  return job.run(dst.height, [&](int64_t i) {
    float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
    for (int32_t j = 0; j < dst.width; ++j) {
      float acc[3] = {0.0f, 0.0f, 0.0f};
      addTrilinear(src, imageFraction(texelDirection(i, j, dst.width, dst.height)), level, 1.0f, acc);
      out[3 * j + 0] = acc[0];
      out[3 * j + 1] = acc[1];
      out[3 * j + 2] = acc[2];
    }
  });
}

Status roughEquirect(const RadiancePyramid& src, float roughness, int sampleCount, ImageSpan dst, Control& control) {
  const ImageView level = src.level(roughLevel(src, sampleCount));
  if (RowShifts::fits(level, dst.width)) {
    std::unique_ptr<RowShifts> shifts;
    try {
      shifts.reset(new RowShifts(level, dst.width));
    } catch (const std::bad_alloc&) {
      return Status::outOfMemory;
    }
    return runRough(src, roughness, sampleCount, dst.height, control, [&](const RoughSource& source, int64_t i) {
      roughRowByShifts(source, *shifts, dst, i);
    });
  }
  return runRough(src, roughness, sampleCount, dst.height, control, [&](const RoughSource& source, int64_t i) {
    float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
    for (int64_t j = 0; j < dst.width; ++j) source.at(texelDirection(i, j, dst.width, dst.height), out + 3 * j);
  });
}

Status smoothEquirect(const RadiancePyramid& src, float roughness, int sampleCount, ImageSpan dst, Control& control) {
  std::unique_ptr<SmoothLobe> lobe;
  try {
    lobe.reset(new SmoothLobe(smoothLobe(src, roughness, sampleCount, static_cast<int64_t>(dst.width) * dst.height)));
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  Job job(control, smoothLobeRowsToBuild(src, *lobe) + dst.height);
  try {
    if (finishSmoothLobe(src, *lobe, job) != Status::ok) return job.status();
    return job.run(dst.height, [&](int64_t i) { prefilterRow(src, *lobe, dst, static_cast<int32_t>(i)); });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace

// Whether the lobe is far narrower than a texel of the input: nine tenths
// of its mass lie within about 6 alpha of the reflection direction, and
// below a quarter of a texel's angle the prefilter is the lookup itself.
// Such lobes take the roughness 0 path; their rings would be thinner than
// double precision can place (alpha under about 1e-7 gives NaN).
bool lobeWithinTexel(const RadiancePyramid& src, float roughness) {
  const double alpha = static_cast<double>(roughness) * roughness;
  const double texelAngle = kPi / src.level(0).height;
  return 6.0 * alpha < 0.25 * texelAngle;
}

Status prefilterSpecular(const RadiancePyramid& src, float roughness, int sampleCount, ImageSpan dst,
                         Control& control) {
  if (!(roughness > 0.0f) || lobeWithinTexel(src, roughness)) return resampleEquirect(src, dst, control);
  if (roughness >= kSpecularRoughLobe) return roughEquirect(src, roughness, sampleCount, dst, control);
  return smoothEquirect(src, roughness, sampleCount, dst, control);
}


}  // namespace ibl::lighting
