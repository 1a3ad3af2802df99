// The GGX sampling of the specular prefilter, one sample at a time: the
// Hammersley points, the tangent frame, the half vector and the weighted sum
// over one texel's samples. The vector kernels repeat these operations lane
// by lane, in the same order.
#ifndef LATLONG_IBL_CORE_GGX_H
#define LATLONG_IBL_CORE_GGX_H

#include <cstdint>

#include "core/envmap.h"

namespace ibl {

// GGX parameters of the last prefilter call that passed its size check.
extern float ggxAlpha;
extern float ggxAlpha2;

constexpr int kGgxSampleCount = 1024;

// Hammersley point i of 1024: (i / 1024, radical inverse of i in base 2).
inline uint32_t reverseBits(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

// The tangent frame of normal n, as the GGX sampler builds it.
struct TangentFrame {
  Vec3 t, b;
};
TangentFrame tangentFrame(Vec3 n);

// World-space GGX half vector for sample point (xi1, xi2) around normal n.
Vec3 importanceSampleGgx(float xi1, float xi2, Vec3 n);

// Prefiltered radiance along the unit direction n, view direction = normal.
Rgb integrateSpecular(Vec3 n, EnvSource& source);

}  // namespace ibl

#endif
