// GGX specular prefilter (n = v = r) with filtered importance sampling, on
// equirectangular images and cube faces. Every sample reads the pyramid at
// the level whose texels have the solid angle the sample stands for.
//
// Smooth lobes take the ring samples of ggxLobeSamples. Every texel uses the
// same samples in its own frame, so an equirectangular row is one set of
// lookups turned about the y axis: sample s of texel (i, j) is sample s of
// texel (i, 0) moved j columns of the output. Each row finds its samples'
// level rows and weights once and then only steps along them.
//
// Rough lobes (roughness >= kSpecularRoughLobe) are wide enough that their
// samples would read levels of a few large texels, which place a sun at a
// texel centre up to half a texel from where it is. They take as samples
// the texel centres of one pyramid level instead (uniform density, each
// reading its own texel), weighed by the GGX lobe and n.l.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "geometry.h"
#include "bright.h"
#include "ggx.h"
#include "job.h"
#include "level_points.h"
#include "lookup.h"

namespace ibl::lighting {

int defaultSpecularSamples(float roughness) {
  if (roughness >= kSpecularRoughLobe) return static_cast<int>(kSpecularRoughLobeTexels);
  // Probe the ring pattern on a 4096 x 2048 pyramid (the count does not
  // depend on the size).
  return static_cast<int>(ggxLobeSamples(roughness, defaultRingWidening(roughness), 4 * kPi / (4096.0 * 2048.0), 20)
                              .size());
}

namespace {

// Lobes with alpha of at least this many texel angles of the bright level
// take the whole sun out of the levels they read.
constexpr double kWholeLobeSplit = 1.0;
// Tent points per side of a bright texel: about this many per alpha of a
// texel's angle, at most kMaxTentSteps.
constexpr double kTentStepsPerLobe = 4.0;
constexpr int kMaxTentSteps = 4;
// Tent points in all: kMaxBrightTexels, or more while the output is small
// enough that the points times its texels stay within kTentPointWork.
constexpr int64_t kTentPointWork = int64_t{1} << 26;
// The largest bright level copied under the ceiling, in texels.
constexpr int64_t kMaxCappedCopy = int64_t{1} << 20;

// One pyramid level as read by one sample along a whole output row: the two
// level rows it blends and their weights (the sample's included), the column
// coordinate in each at output column 0, in [0, width), and its step per
// output column.
struct RowTap {
  const float* row0;
  const float* row1;
  float weight0, weight1;
  double u0, u1;
  double du;
  int32_t width;
};

double wrapCoordinate(double u, int32_t width) {
  u -= width * std::floor(u / width);
  if (u >= width) u -= width;
  if (u < 0.0) u = 0.0;
  return u;
}

void appendTap(const ImageView& level, const float* bends, ImageFraction f, float weight, int32_t outWidth,
               std::vector<RowTap>& taps) {
  const RowPair p = rowPair(level, bends, f.b * level.height - 0.5);
  const int64_t stride = 3 * static_cast<int64_t>(level.width);
  const double u = f.a * level.width - 0.5;
  taps.push_back({level.rgb + p.row0 * stride, level.rgb + p.row1 * stride, weight * p.weight0,
                  weight * p.weight1, wrapCoordinate(u + p.shift0, level.width),
                  wrapCoordinate(u + p.shift1, level.width), static_cast<double>(level.width) / outWidth,
                  level.width});
}

// Sums of one output row, a channel per array, so that loops along the row
// step through each one with unit stride.
struct RowSums {
  float* r;
  float* g;
  float* b;
};

inline void lerpAdd(const float* row, int32_t c, int32_t width, float t, float weight, RowSums acc, int32_t j) {
  int32_t c1 = c + 1;
  if (c1 >= width) c1 -= width;
  const float* a = row + 3 * static_cast<int64_t>(c);
  const float* b = row + 3 * static_cast<int64_t>(c1);
  const float wa = weight * (1.0f - t), wb = weight * t;
  acc.r[j] += wa * a[0] + wb * b[0];
  acc.g[j] += wa * a[1] + wb * b[1];
  acc.b[j] += wa * a[2] + wb * b[2];
}

inline int32_t columnOf(double u, int32_t width, float& t) {
  int32_t c = static_cast<int32_t>(u);  // u >= 0
  t = static_cast<float>(u - c);
  if (c >= width) c -= width;
  return c;
}

// Adds one tap along an output row. When the tap's rows are read at the
// same columns and the level is no wider than the output, the two rows are
// blended first (once per level texel), with the first texel repeated at
// the end for the wrap, so each output texel reads one row.
void addTapAlongRow(const RowTap& tap, int32_t outWidth, RowSums acc, std::vector<float>& blend) {
  const int32_t w = tap.width;
  if (tap.u0 == tap.u1 && w <= outWidth) {
    blend.resize(3 * static_cast<size_t>(w + 1));
    float* b = blend.data();
    for (int64_t x = 0; x < 3 * static_cast<int64_t>(w); ++x) b[x] = tap.weight0 * tap.row0[x] + tap.weight1 * tap.row1[x];
    b[3 * w + 0] = b[0];
    b[3 * w + 1] = b[1];
    b[3 * w + 2] = b[2];
    // Output columns go along the blended row a level texel at a time: the
    // columns j whose coordinate u0 + j du has whole part c read texels c
    // and c + 1, loaded once. Each column's weight is worked out as a
    // lookup of its own would (columnOf) and gives the same bits.
    const double perColumn = tap.du > 0.0 ? 1.0 / tap.du : 0.0;
    int32_t j = 0;
    while (j < outWidth) {
      const double u = tap.u0 + j * tap.du;
      const int32_t whole = static_cast<int32_t>(u);  // u >= 0
      // The first column past this texel: the coordinate's whole part grows
      // with j, so a guess from the columns per texel is put right by
      // comparisons.
      int32_t end = outWidth;
      if (tap.du > 0.0) {
        const double guess = std::ceil((whole + 1 - tap.u0) * perColumn);
        end = guess < outWidth ? std::max(j + 1, static_cast<int32_t>(guess)) : outWidth;
        while (end > j + 1 && static_cast<int32_t>(tap.u0 + (end - 1) * tap.du) > whole) --end;
        while (end < outWidth && static_cast<int32_t>(tap.u0 + end * tap.du) == whole) ++end;
      }
      const int32_t c = whole >= w ? whole - w : whole;
      const float* p = b + 3 * static_cast<int64_t>(c);
      const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3], p4 = p[4], p5 = p[5];
      float* __restrict r = acc.r;
      float* __restrict g = acc.g;
      float* __restrict bl = acc.b;
      for (; j < end; ++j) {
        const float t = static_cast<float>(tap.u0 + j * tap.du - whole);
        const float s = 1.0f - t;
        r[j] += s * p0 + t * p3;
        g[j] += s * p1 + t * p4;
        bl[j] += s * p2 + t * p5;
      }
    }
    return;
  }
  if (tap.u0 == tap.u1) {
    for (int32_t j = 0; j < outWidth; ++j) {
      float t;
      const int32_t c = columnOf(tap.u0 + j * tap.du, w, t);
      lerpAdd(tap.row0, c, w, t, tap.weight0, acc, j);
      if (tap.weight1 != 0.0f) lerpAdd(tap.row1, c, w, t, tap.weight1, acc, j);
    }
    return;
  }
  for (int32_t j = 0; j < outWidth; ++j) {
    float t;
    const int32_t c0 = columnOf(tap.u0 + j * tap.du, w, t);
    lerpAdd(tap.row0, c0, w, t, tap.weight0, acc, j);
    const int32_t c1 = columnOf(tap.u1 + j * tap.du, w, t);
    lerpAdd(tap.row1, c1, w, t, tap.weight1, acc, j);
  }
}

// Tangent (towards increasing theta) and bitangent (increasing phi) at a
// direction given by its angles.
struct Frame {
  Vec3 tangent, bitangent, normal;
};

Frame sphericalFrame(double theta, double phi) {
  const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
  return {{cp * ct, -st, sp * ct}, {-sp, 0.0, cp}, {cp * st, ct, sp * st}};
}

// Any right-handed frame around a unit normal (cube texels may sit on the
// poles, where the spherical frame is undefined).
Frame frameAround(Vec3 n) {
  const Vec3 up = std::fabs(n.y) < 0.999 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
  const Vec3 t = normalized(cross(up, n));
  return {t, cross(n, t), n};
}

inline Vec3 toWorld(const Frame& f, const LobeSample& s) {
  return s.x * f.tangent + s.y * f.bitangent + s.z * f.normal;
}

double weightSum(const std::vector<LobeSample>& samples) {
  double sum = 0.0;
  for (const LobeSample& s : samples) sum += s.weight;
  return sum;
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

  ImageView view(const RadiancePyramid& src, const LobeSample& s) const {
    const int k = static_cast<int>(s.level);
    return bright.level >= 0 && s.ringInner >= split ? bright.view(src, k) : src.level(k);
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

void prefilterRow(const RadiancePyramid& src, const SmoothLobe& lobe, ImageSpan dst, int32_t i) {
  const Frame frame = sphericalFrame(rowTheta(i, dst.height), columnPhi(0, dst.width));
  std::vector<RowTap> taps;
  taps.reserve(lobe.samples.size());
  for (const LobeSample& s : lobe.samples) {
    const int k = static_cast<int>(s.level);
    appendTap(lobe.view(src, s), src.rowBend(k), imageFraction(toWorld(frame, s)), s.weight, dst.width, taps);
  }
  const int64_t w = dst.width;
  std::unique_ptr<float[]> sums(new float[3 * static_cast<size_t>(w)]());
  const RowSums acc{sums.get(), sums.get() + w, sums.get() + 2 * w};
  std::vector<float> blend;
  for (const RowTap& tap : taps) addTapAlongRow(tap, dst.width, acc, blend);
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

// The samples of a smooth lobe, and the sun split out of the levels they
// read coarsely, for an output of `outputTexels` texels.
SmoothLobe smoothLobe(const RadiancePyramid& src, float roughness, int sampleCount, int64_t outputTexels) {
  SmoothLobe lobe;
  const ImageView base = src.level(0);
  lobe.samples = ggxLobeSamplesNear(roughness, sampleCount, meanTexelSolidAngle(base.width, base.height),
                                    src.levelCount() - 1);
  lobe.norm = static_cast<float>(1.0 / weightSum(lobe.samples));
  int coarsestTap = 0;
  for (const LobeSample& s : lobe.samples) coarsestTap = std::max(coarsestTap, static_cast<int>(s.level));
  lobe.bright = findBright(src, coarsestTap);
  if (lobe.bright.level >= 0) {
    const float alpha = roughness * roughness;
    const double texelAngle = kPi / src.level(lobe.bright.level).height;
    lobe.split = 1.5707963267948966;
    if (alpha >= kWholeLobeSplit * texelAngle) {
      // A lobe about two bright texels wide or more: every ring that reads
      // the bright level (when a copy of it under the ceiling is cheap) or
      // a coarser one reads it under the ceiling, and the bright texels are
      // summed exactly over the lobe they fall in, spread over their lookup
      // footprint (the lobe's core is not much wider than it).
      const ImageView own = src.level(lobe.bright.level);
      const int firstSplit =
          static_cast<int64_t>(own.width) * own.height <= kMaxCappedCopy ? lobe.bright.level : lobe.bright.level + 1;
      for (const LobeSample& s : lobe.samples)
        if (s.level >= firstSplit) {
          lobe.split = std::min(lobe.split, s.ringInner);
          if (static_cast<int>(s.level) == lobe.bright.level) lobe.bright.capOwnLevel = true;
        }
      const int64_t count = static_cast<int64_t>(lobe.bright.texels.size());
      int m = std::min(kMaxTentSteps, static_cast<int>(std::ceil(kTentStepsPerLobe * texelAngle / alpha)));
      const int64_t points = std::max(kMaxBrightTexels, kTentPointWork / std::max<int64_t>(1, outputTexels));
      while (m > 1 && count * m * m > points) --m;
      lobe.brightPoints = brightTentPoints(src, lobe.bright, std::max(1, m));
    } else {
      // A lobe narrower than that: rings read the rebuilt levels from the
      // first one that reads a level coarser than the bright texels' and
      // lies out of the lobe's core (half-vector angle over 2 alpha, where
      // the lobe has fallen to a few percent of its peak): the exact sum
      // then starts where the lobe is low, and the flat core, which a
      // coarse level's offsets hardly disturb, keeps the original levels.
      for (const LobeSample& s : lobe.samples)
        if (s.level > lobe.bright.level && s.ringInner >= 2.0 * alpha) lobe.split = std::min(lobe.split, s.ringInner);
      lobe.brightPoints = lobe.bright.excess;
    }
    if (lobe.split >= 1.5707963267948966) {
      lobe.bright = BrightSplit{};
    } else {
      lobe.outer = {alpha * alpha, lobe.split > 0.0 ? static_cast<float>(std::cos(lobe.split)) : 2.0f};
    }
  }
  return lobe;
}

// The finest level of at most `texels` texels (level 0 if it is smaller).
int levelOfAtMost(const RadiancePyramid& src, int64_t texels) {
  int k = 0;
  while (k + 1 < src.levelCount() && static_cast<int64_t>(src.level(k).width) * src.level(k).height > texels) ++k;
  return k;
}

// The GGX lobe times n.l as a function of c = n.l for n = v (n.h^2 =
// (1 + c) / 2), up to a constant factor.
struct RoughLobe {
  float a2;
  Lanes operator()(Lanes c) const {
    c = positivePart(c);
    const Lanes d = splat(0.5f) * (splat(1.0f) + c) * splat(a2 - 1.0f) + splat(1.0f);
    return c / (d * d);
  }
};

// What a rough lobe is summed over: the texel centres of one level and,
// when the input has a sun, that level rebuilt without it plus the sun's
// texels from a finer level, so that the sun sits where it is.
struct RoughSource {
  RoughLobe lobe{0.0f};
  LevelPoints points;
  BrightSplit bright;

  void at(Vec3 n, float* out) const {
    double weight = 0.0;
    convolve(points, n, lobe, out, &weight);
    if (bright.level >= 0) {
      float b[3];
      convolve(bright.excess, n, lobe, b, nullptr);
      out[0] += b[0];
      out[1] += b[1];
      out[2] += b[2];
    }
    const float norm = weight > 0.0 ? static_cast<float>(1.0 / weight) : 0.0f;
    out[0] *= norm;
    out[1] *= norm;
    out[2] *= norm;
  }
};

RoughLobe roughLobe(float roughness) {
  const float alpha = roughness * roughness;
  return {alpha * alpha};
}

// The level a rough lobe sums over.
int roughLevel(const RadiancePyramid& src, int sampleCount) {
  return levelOfAtMost(src, sampleCount > 0 ? sampleCount : kSpecularRoughLobeTexels);
}

// Runs the rough lobe's job: rebuilds the level without the sun, lists its
// points, then calls item(i) for `count` items.
Status runRough(const RadiancePyramid& src, float roughness, int sampleCount, int64_t count, Control& control,
                const std::function<void(const RoughSource&, int64_t)>& item) {
  std::unique_ptr<RoughSource> source;
  int level = 0;
  try {
    source.reset(new RoughSource);
    source->lobe = roughLobe(roughness);
    level = roughLevel(src, sampleCount);
    source->bright = findBright(src, level);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  Job job(control, source->bright.rowsToBuild(src) + count);
  try {
    if (finishBrightSplit(src, source->bright, job) != Status::ok) return job.status();
    source->points = levelPoints(source->bright.view(src, level), 1.0);
    return job.run(count, [&](int64_t i) { item(*source, i); });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

// A rough lobe along one output row when the output is m times as wide as
// the summed level (m whole, as in a chain of halvings). Output texel j and
// level texel (r, k) are then an azimuth apart of 2 pi (j - m k + (1 - m) / 2)
// / W for output width W: the kernel along level row r is one table of W
// values, which level column k reads shifted by m k columns. Each row makes
// H tables (H the level's height) and then only multiplies and adds, where
// the sum over points makes a dot product and the kernel for every pair.
struct RowShifts {
  int32_t width = 0, m = 0;  // output width, and output columns per level column
  int32_t levelWidth = 0, levelHeight = 0;
  std::vector<double> cosine;  // cos of the azimuth difference at table index d
  std::vector<double> sinTheta, cosTheta;  // of each level row

  static bool fits(const ImageView& level, int32_t outWidth) {
    return outWidth >= level.width && outWidth % level.width == 0;
  }
  RowShifts(const ImageView& level, int32_t outWidth)
      : width(outWidth), m(outWidth / level.width), levelWidth(level.width), levelHeight(level.height) {
    cosine.resize(static_cast<size_t>(width));
    for (int32_t d = 0; d < width; ++d) cosine[d] = std::cos(kTwoPi * (d + 0.5 * (1 - m)) / width);
    for (int32_t r = 0; r < levelHeight; ++r) {
      sinTheta.push_back(std::sin(rowTheta(r, levelHeight)));
      cosTheta.push_back(std::cos(rowTheta(r, levelHeight)));
    }
  }
};

// acc[j] += t[j] * v for j in [0, n).
inline void addScaled(float* __restrict acc, const float* __restrict t, int32_t n, float v) {
  for (int32_t j = 0; j < n; ++j) acc[j] += t[j] * v;
}

void roughRowByShifts(const RoughSource& source, const RowShifts& shifts, ImageSpan dst, int64_t i) {
  const int32_t w = shifts.width;
  const double theta = rowTheta(i, dst.height), st = std::sin(theta), ct = std::cos(theta);
  const int32_t padded = (w + 3) / 4 * 4;
  std::vector<float> cosines(static_cast<size_t>(padded), 0.0f), table(static_cast<size_t>(padded));
  // Sums of kernel times radiance times solid angle (r, g, b), and of
  // kernel times solid angle, per output column.
  std::vector<float> acc(4 * static_cast<size_t>(w), 0.0f);
  float* sums[4] = {acc.data(), acc.data() + w, acc.data() + 2 * w, acc.data() + 3 * w};
  const LevelPoints& p = source.points;
  const float* channel[4] = {p.r.data(), p.g.data(), p.b.data(), p.solidAngle.data()};
  for (int32_t r = 0; r < shifts.levelHeight; ++r) {
    const double a = st * shifts.sinTheta[r], b = ct * shifts.cosTheta[r];
    for (int32_t d = 0; d < w; ++d) cosines[d] = static_cast<float>(a * shifts.cosine[d] + b);
    for (int32_t d = 0; d < padded; d += 4) {
      const Lanes k = source.lobe(loadLanes(cosines.data() + d));
      std::memcpy(table.data() + d, &k, sizeof k);
    }
    for (int32_t k = 0; k < shifts.levelWidth; ++k) {
      const int64_t point = static_cast<int64_t>(r) * shifts.levelWidth + k;
      // Output column j reads table index j - m k, wrapped.
      const int32_t shift = shifts.m * k;
      for (int c = 0; c < 4; ++c) {
        const float v = channel[c][point];
        if (v == 0.0f) continue;
        addScaled(sums[c] + shift, table.data(), w - shift, v);
        addScaled(sums[c], table.data() + (w - shift), shift, v);
      }
    }
  }
  float* out = dst.rgb + 3 * static_cast<int64_t>(w) * i;
  for (int32_t j = 0; j < w; ++j) {
    float rgb[3] = {sums[0][j], sums[1][j], sums[2][j]};
    if (source.bright.level >= 0) {
      float b[3];
      convolve(source.bright.excess, texelDirection(i, j, w, dst.height), source.lobe, b, nullptr);
      rgb[0] += b[0];
      rgb[1] += b[1];
      rgb[2] += b[2];
    }
    const float weight = sums[3][j];
    const float norm = weight > 0.0f ? static_cast<float>(1.0 / static_cast<double>(weight)) : 0.0f;
    out[3 * j + 0] = rgb[0] * norm;
    out[3 * j + 1] = rgb[1] * norm;
    out[3 * j + 2] = rgb[2] * norm;
  }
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
  Job job(control, lobe->bright.rowsToBuild(src) + dst.height);
  try {
    if (finishBrightSplit(src, lobe->bright, job) != Status::ok) return job.status();
    return job.run(dst.height, [&](int64_t i) { prefilterRow(src, *lobe, dst, static_cast<int32_t>(i)); });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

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
  Job job(control, lobe->bright.rowsToBuild(src) + 6 * n);
  try {
    if (finishBrightSplit(src, lobe->bright, job) != Status::ok) return job.status();
    return job.run(6 * n, [&](int64_t item) {
      const int face = static_cast<int>(item / n);
      const int64_t r = item % n;
      float* out = faces + 3 * n * item;
      for (int64_t c = 0; c < n; ++c) {
        const Vec3 normal = cubeTexelDirection(face, r, c, n);
        const Frame frame = frameAround(normal);
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (const LobeSample& s : lobe->samples) {
          const int k = static_cast<int>(s.level);
          addBilinear(lobe->view(src, s), src.rowBend(k), imageFraction(toWorld(frame, s)), s.weight, acc);
        }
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

}  // namespace

Status prefilterSpecular(const RadiancePyramid& src, float roughness, int sampleCount, ImageSpan dst,
                         Control& control) {
  if (!(roughness > 0.0f) || lobeWithinTexel(src, roughness)) return resampleEquirect(src, dst, control);
  if (roughness >= kSpecularRoughLobe) return roughEquirect(src, roughness, sampleCount, dst, control);
  return smoothEquirect(src, roughness, sampleCount, dst, control);
}

Status prefilterSpecularCube(const RadiancePyramid& src, float roughness, int sampleCount, int32_t faceSize,
                             float* faces, Control& control) {
  if (!(roughness > 0.0f) || lobeWithinTexel(src, roughness)) return cubeFaces(src, faceSize, faces, control);
  if (roughness >= kSpecularRoughLobe) return roughCube(src, roughness, sampleCount, faceSize, faces, control);
  return smoothCube(src, roughness, sampleCount, faceSize, faces, control);
}

}  // namespace ibl::lighting
