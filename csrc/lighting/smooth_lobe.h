// The GGX lobe below kSpecularRoughLobe as the specular prefilter reads it:
// the ring samples of ggxLobeSamples, the levels each one reads (the
// pyramid's, or rebuilt under a sun's ceiling), and the sun's excess summed
// exactly (bright.h).
#ifndef LATLONG_IBL_LIGHTING_SMOOTH_LOBE_H
#define LATLONG_IBL_LIGHTING_SMOOTH_LOBE_H

#include <cstdint>
#include <vector>

#include "bright.h"
#include "geometry.h"
#include "ggx.h"
#include "job.h"
#include "level_points.h"
#include "level_rows.h"
#include "lighting.h"
#include "row_taps.h"

namespace ibl::lighting {

// Tangent (towards increasing theta) and bitangent (increasing phi) at a
// direction given by its angles.
struct Frame {
  Vec3 tangent, bitangent, normal;
};

inline Frame sphericalFrame(double theta, double phi) {
  const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
  return {{cp * ct, -st, sp * ct}, {-sp, 0.0, cp}, {cp * st, ct, sp * st}};
}

// Any right-handed frame around a unit normal (cube texels may sit on the
// poles, where the spherical frame is undefined).
inline Frame frameAround(Vec3 n) {
  const Vec3 up = std::fabs(n.y) < 0.999 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
  const Vec3 t = normalized(cross(up, n));
  return {t, cross(n, t), n};
}

inline Vec3 toWorld(const Frame& f, const LobeSample& s) {
  return s.x * f.tangent + s.y * f.bitangent + s.z * f.normal;
}

// The part of the lobe the bright texels are seen by: GGX density D / 4
// times n.l (n = v), beyond the angle where taps start to read the levels
// rebuilt without them.
struct OuterLobe {
  float a2, cosSplit;
  Lanes operator()(Lanes c) const {
    const LaneMask inside = both(greater(c, splat(0.0f)), lessOrEqual(c, splat(cosSplit)));
    const Lanes d = splat(0.5f) * (splat(1.0f) + c) * splat(a2 - 1.0f) + splat(1.0f);
    return keepWhere(inside, c * splat(a2 / (4.0f * 3.14159265f)) / (d * d));
  }
};

struct SmoothLobe {
  std::vector<LobeSample> samples;
  float norm = 0.0f;  // 1 / sum of the sample weights
  BrightSplit bright;
  LevelPoints brightPoints;  // the bright texels' excess as the lobe sees it
  double split = 0.0;  // rings from this angle on read the rebuilt levels
  OuterLobe outer{0.0f, 1.0f};
  // Row tables of every level, as the pyramid has it and as rings from
  // `split` on read it (made by finishSmoothLobe).
  std::vector<std::vector<const float*>> pyramidRows, splitRows;

  // The level sample s reads.
  LevelRows rows(const RadiancePyramid& src, const LobeSample& s) const {
    const int k = static_cast<int>(s.level);
    const bool split_ = bright.level >= 0 && s.ringInner >= split;
    return levelRows(src, k, split_ ? splitRows[static_cast<size_t>(k)] : pyramidRows[static_cast<size_t>(k)]);
  }

  // Adds the bright texels' share at n, in the same units as the samples'.
  void addBright(Vec3 n, float* out) const {
    if (bright.level < 0) return;
    float b[3];
    convolve(brightPoints, n, outer, b, nullptr);
    out[0] += b[0] * norm;
    out[1] += b[1] * norm;
    out[2] += b[2] * norm;
  }
};

// The samples of a smooth lobe, and the sun split out of the levels they
// read coarsely, for an output of `outputTexels` texels.
SmoothLobe smoothLobe(const RadiancePyramid& src, float roughness, int sampleCount, int64_t outputTexels);

// Adds samples [first, last) of the lobe along row i of a width x height
// equirectangular output into acc (sums of weight times radiance, not
// normalised).
void sumSamplesAlongRow(const RadiancePyramid& src, const SmoothLobe& lobe, size_t first, size_t last, int32_t width,
                        int32_t height, int32_t i, RowSums acc);

// Work units of finishSmoothLobe (rows of the levels it rebuilds).
int64_t smoothLobeRowsToBuild(const RadiancePyramid& src, const SmoothLobe& lobe);

// Rebuilds the levels the split reads and makes the row tables.
Status finishSmoothLobe(const RadiancePyramid& src, SmoothLobe& lobe, Job& job);

}  // namespace ibl::lighting

#endif
