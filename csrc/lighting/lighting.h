// The texel-centre lighting kernels: the core of the second native module.
// Nothing here knows about JavaScript; the binding reads and checks the
// arguments, then calls these functions on one of its own threads.
//
// Geometry, shared by every function below. An image is width x height
// texels of three floats (r, g, b), rows back to back, row 0 at the top.
// Texel (i, j) is the small patch of the sphere around its centre
//   theta = (i + 1/2) * pi / height   (polar angle from +Y)
//   phi   = ((j + 1/2) / width - 1/2) * 2 pi   (azimuth, 0 along +X)
//   direction = (cos phi sin theta, cos theta, sin phi sin theta)   (y up)
// and its solid angle is (cos theta0 - cos theta1) * 2 pi / width for the
// row's edges theta0 = i pi / height, theta1 = (i + 1) pi / height. Lookups
// are bilinear between texel centres, wrap in azimuth and are well defined
// at the poles. Values are radiance unless a function says otherwise.
// Non-finite texels are not checked here: they propagate into every output
// whose sum reads them (the binding decides whether to refuse them).
#ifndef LATLONG_IBL_LIGHTING_H
#define LATLONG_IBL_LIGHTING_H

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/pages.h"

namespace ibl::lighting {

struct ImageView {
  const float* rgb = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

struct ImageSpan {
  float* rgb = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// How a call ends.
enum class Status { ok, cancelled, outOfMemory };

// Progress and cancellation. The kernels call both from any of their
// threads, often enough that a cancelled call returns within a few
// milliseconds of work; implementations must be thread-safe.
class Control {
 public:
  virtual ~Control() = default;
  // True once the caller wants the call to stop; the output is then
  // incomplete and the call returns Status::cancelled.
  virtual bool cancelled() const { return false; }
  // `done` of `total` work units are complete (total is fixed per call).
  virtual void progress(int64_t done, int64_t total) { (void)done; (void)total; }
};

// The input and its successive reductions, each level half the size of the
// one above (rounded up, at least 1), made with solid-angle weights so that
// every level keeps the mean radiance. Built once, read by every kernel that
// needs a filtered lookup.
class RadiancePyramid {
 public:
  // Level 0 refers to `base` without copying it: `base` must outlive the
  // pyramid.
  static Status build(ImageView base, RadiancePyramid& out, Control& control);
  int levelCount() const { return static_cast<int>(levels_.size()); }
  ImageView level(int k) const;
  // Per pair of neighbouring rows of level k (height - 1 values), the bend
  // c of the vertical lookup weight t + c t (1 - t) between them, which
  // gives every row of the level exactly its solid angle in the lookup (so
  // lookups keep the mean radiance even on levels of a few rows).
  const float* rowBend(int k) const;
  // A sun, found once when the pyramid is built: the finest level (from
  // level 1 on for inputs over 2^20 texels) with at most 256 texels over 50
  // times the mean radiance in some channel, and those texels (row * width
  // + column, in row order). -1 when no level has any, or every level
  // short of the 1 x 1 one has more.
  int brightLevel() const { return brightLevel_; }
  const std::vector<int64_t>& brightTexels() const { return brightTexels_; }
  // The levels a sun split reads under the ceiling (bright.h), made on the
  // first call that needs them and kept for the calls after it; null
  // before build().
  struct CeilingLevels;
  CeilingLevels* ceilingLevels() const { return ceilingLevels_.get(); }

 private:
  std::vector<ImageView> levels_;
  std::vector<PagedFloats> storage_;  // levels 1 on
  std::vector<std::vector<float>> bends_;
  int brightLevel_ = -1;
  std::vector<int64_t> brightTexels_;
  std::shared_ptr<CeilingLevels> ceilingLevels_;
};

// GGX specular prefilter (normal = view = reflection direction) at
// `roughness` (alpha = roughness^2), written at the texel centres of `dst`,
// whose size may differ from the input's: the mean of radiance over the
// lobe, weighed by the GGX density of the reflected direction (D / 4) and
// n.l. Filtered importance sampling: each sample reads the pyramid at the
// level whose texels have the solid angle the sample stands for.
//  - Below kSpecularRoughLobe the samples are rings of equally spaced
//    azimuths about the reflection direction, out to the horizon (the GGX
//    tail included), each sample a cell of its ring. Texels over 50 times
//    the mean radiance (a sun) are taken out of the levels the rings read
//    and summed exactly over those rings, so a sun's halo is where the
//    lobe puts it: for lobes with alpha under a texel's angle of the level
//    the sun is found in, over every ring reading a level coarser than the
//    input, each bright texel spread over the input texels it covers (a
//    coarse texel holds the sun several times too wide for such a lobe);
//    for wider lobes over every ring reading that level or a coarser one,
//    each bright texel spread over the footprint of its bilinear lookup.
//  - From kSpecularRoughLobe on the samples are the texel centres of the
//    finest pyramid level of at most sampleCount texels (uniform density,
//    each reading its own texel).
// Roughness 0 gives the input itself (a copy when `dst` has the input's
// size, else lookups at the texel centres of `dst` in the level matching
// their solid angle). sampleCount 0 picks defaultSpecularSamples(roughness);
// below kSpecularRoughLobe a count sets the ring spacing for about that
// many samples. Results do not depend on the number of threads.
Status prefilterSpecular(const RadiancePyramid& src, float roughness, int sampleCount, ImageSpan dst,
                         Control& control);

// Samples per texel the specular prefilter takes when asked for 0: about
// 100-220 ring samples below kSpecularRoughLobe (103 at roughness 0.125,
// 216 at 0.25), kSpecularRoughLobeTexels texel centres from it on.
int defaultSpecularSamples(float roughness);
constexpr float kSpecularRoughLobe = 0.3f;
constexpr int64_t kSpecularRoughLobeTexels = 64 * 32;

// The same integral at the texel centres of the six faces of a cube map,
// faceSize x faceSize texels each, written face after face in GL order
// (+X, -X, +Y, -Y, +Z, -Z), each face's rows top first as a cube-map upload
// takes them: 6 * faceSize * faceSize * 3 floats. The same samples, read
// per class of up to eight texels that the cube's symmetries give the same
// polar angle (and, for samples of levels much coarser than a face texel,
// from equirectangular grids); results do not depend on the number of
// threads or on the vector code.
Status prefilterSpecularCube(const RadiancePyramid& src, float roughness, int sampleCount, int32_t faceSize,
                             float* faces, Control& control);

// Irradiance over pi (the cosine-weighted mean radiance: a constant
// panorama of 1 gives 1) at the texel centres of `dst`: a cosine
// convolution (not a truncated harmonic series) over every texel of the
// pyramid level irradianceSourceLevel(). A sun (texels over 50 times the
// mean radiance, as for the prefilter) is taken out of that level and its
// texels summed one by one at their centres from the finer level it is
// found in.
Status irradiance(const RadiancePyramid& src, ImageSpan dst, Control& control);

// Irradiance over pi on the six faces of a cube map (layout as above).
Status irradianceCube(const RadiancePyramid& src, int32_t faceSize, float* faces, Control& control);

// The finest pyramid level of at most kIrradianceSourceTexels texels (256 x
// 128 for a 2:1 panorama, or level 0 if that is smaller); each of its texels
// enters the convolution at its first moment, so texels wholly above the
// horizon are integrated exactly.
constexpr int64_t kIrradianceSourceTexels = 256 * 128;
int irradianceSourceLevel(const RadiancePyramid& src);

// Radiance projected on the nine real spherical harmonics of bands 0-2 with
// solid-angle weights, coefficient n of channel c at 3n + c, in the y-up
// frame and order of three.js's SphericalHarmonics3: 1, y, z, x, xy, yz,
// 3z^2 - 1, xz, x^2 - y^2 (times the usual normalisation constants).
Status projectSh9(ImageView src, double coefficients[27], Control& control);

// Radiance on the six faces of a cube map (layout as above), each texel a
// lookup at its centre in the pyramid level whose texels match its solid
// angle.
Status cubeFaces(const RadiancePyramid& src, int32_t faceSize, float* faces, Control& control);

// One 2 x 2 reduction with solid-angle weights: dst is ceil(w / 2) x
// ceil(h / 2). Each output texel is the mean radiance over its patch of the
// sphere; for odd sizes the patches straddle input texels and take the
// overlapping fractions, so the solid-angle mean is kept at every size.
Status reduce(ImageView src, ImageSpan dst, Control& control);
// `times` such halvings in one pass down the rows, without keeping the
// levels between: each is made a band of rows at a time, and its rows go
// back to the system once no row of the next level reads them. `dst` has
// the size of the last halving. Byte for byte the level `times` of the
// pyramid, for the memory of a few bands.
Status reduceTimes(ImageView src, int times, ImageSpan dst, Control& control);

// The split-sum table for GGX with height-correlated Smith visibility:
// texel (row i, column j) of a size x size table, two floats each, holds the
// scale A (first) and bias B (second) applied to F0 (F0 * A + B) at
// NdotV = (j + 1/2) / size and roughness = (i + 1/2) / size.
// sampleCount 0 picks kBrdfTableSamples (a product grid of rings of the
// half vector's GGX mass and azimuths over the arc with n.l > 0; within
// 1e-3 of a quadrature of the integral).
Status brdfTable(int32_t size, int sampleCount, float* rg, Control& control);
constexpr int kBrdfTableSamples = 2048;

}  // namespace ibl::lighting

#endif
