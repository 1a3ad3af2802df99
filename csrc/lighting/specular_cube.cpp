// The GGX specular prefilter at the texel centres of cube faces.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "geometry.h"
#include "job.h"
#include "lane_angles.h"
#include "level_rows.h"
#include "row_taps.h"
#include "runtime/simd.h"
#include "rough_lobe.h"
#include "smooth_lobe.h"
#include "specular_paths.h"

namespace ibl::lighting {

namespace {

// Classes of cube texels. By the cube's symmetries up to eight texels have
// directions of the same polar angle theta: on the four side faces texel
// (r, c) and (r, n - 1 - c) of each, on the top and bottom faces the texels
// whose distances from the face's middle row and column are the same pair.
// Their azimuths are +-phi of the first one plus a multiple of a quarter
// turn.
struct CubeTexel {
  int face;
  int64_t row, column;
};

// The classes of one work item: item r < n is row r of the side faces,
// items from n on the rows j of the top and bottom faces' upper halves
// (from the middle row out).
// Calls each(canonical texel, its class) for every class of the item.
template <class Each>
void classesOfItem(int64_t n, int64_t item, Each each) {
  const int64_t halfN = (n + 1) / 2;
  std::vector<CubeTexel> members;
  const auto addUnique = [&](CubeTexel t) {
    for (const CubeTexel& m : members)
      if (m.face == t.face && m.row == t.row && m.column == t.column) return;
    members.push_back(t);
  };
  if (item < n) {
    const int64_t r = item;
    for (int64_t c = 0; c < halfN; ++c) {
      members.clear();
      for (int face : {0, 1, 4, 5}) {
        addUnique({face, r, c});
        addUnique({face, r, n - 1 - c});
      }
      each(CubeTexel{0, r, c}, members);
    }
    return;
  }
  // The largest rows first, so that the pool's threads finish together.
  const int face = item - n < halfN ? 2 : 3;
  const int64_t j = halfN - 1 - (item - n) % halfN;
  for (int64_t i = 0; i <= j; ++i) {
    members.clear();
    for (const auto& [p, q] : {std::pair<int64_t, int64_t>{j, i}, {i, j}})
      for (int64_t row : {p, n - 1 - p})
        for (int64_t column : {q, n - 1 - q}) addUnique({face, row, column});
    each(CubeTexel{face, j, i}, members);
  }
}

// Rough lobes on cube faces, by classes of texels: the kernel between a
// texel and the level's points depends on the azimuth difference, so a
// texel at sign * phi0 + q quarter turns takes the kernel of the class's
// first texel (at phi0) at the level column mirrored (sign -1) and turned
// by q quarters of the width. Levels whose width is not a multiple of four
// (and texels whose azimuth does not fit, which cannot happen) are summed
// point by point.
struct RoughClasses {
  const RoughSource& source;
  int32_t width, height;  // of the summed level
};

// The quarter turns q and sign with phi = sign * phi0 + q pi / 2 (mod 2 pi);
// false if there are none.
bool quarterTurn(double phi, double phi0, int& q, int& sign) {
  for (sign = 1; sign >= -1; sign -= 2)
    for (q = 0; q < 4; ++q) {
      double d = phi - (sign * phi0 + q * 0.5 * kPi);
      d -= kTwoPi * std::floor(d / kTwoPi + 0.5);
      if (std::fabs(d) < 1e-9) return true;
    }
  return false;
}

void roughItem(const RoughClasses& rc, int64_t n, int64_t item, float* faces) {
  const RoughSource& source = rc.source;
  const LevelPoints& p = source.points;
  const int32_t w = rc.width, h = rc.height;
  std::vector<float> kernel(static_cast<size_t>(p.count)), turned(static_cast<size_t>(w));
  classesOfItem(n, item, [&](const CubeTexel& canonical, const std::vector<CubeTexel>& members) {
    const Vec3 axis = cubeTexelDirection(canonical.face, canonical.row, canonical.column, n);
    const double phi0 = std::atan2(axis.z, axis.x);
    const Lanes nx = splat(static_cast<float>(axis.x)), ny = splat(static_cast<float>(axis.y)),
                nz = splat(static_cast<float>(axis.z));
    for (int64_t k = 0; k < p.count; k += kLaneCount) {
      const Lanes c = nx * loadLanes(p.x.data() + k) + ny * loadLanes(p.y.data() + k) + nz * loadLanes(p.z.data() + k);
      storeLanes(kernel.data() + k, source.lobe(c));
    }
    double weight = 0.0;
    for (int32_t r = 0; r < h; ++r) {
      float row = 0.0f;
      for (int32_t k = 0; k < w; ++k) row += kernel[static_cast<size_t>(r) * w + k] * p.solidAngle[static_cast<size_t>(r) * w + k];
      weight += row;
    }
    const float norm = weight > 0.0 ? static_cast<float>(1.0 / weight) : 0.0f;
    for (const CubeTexel& m : members) {
      const Vec3 dir = cubeTexelDirection(m.face, m.row, m.column, n);
      float* out = faces + 3 * ((static_cast<int64_t>(m.face) * n + m.row) * n + m.column);
      int q = 0, sign = 1;
      if (!quarterTurn(std::atan2(dir.z, dir.x), phi0, q, sign)) {
        source.at(dir, out);
        continue;
      }
      double sum[3] = {0.0, 0.0, 0.0};
      for (int32_t r = 0; r < h; ++r) {
        // Column k of the member reads the first texel's kernel at column
        // k - q w / 4 (sign 1) or w - 1 - k + q w / 4 (sign -1), wrapped.
        const float* k0 = kernel.data() + static_cast<size_t>(r) * w;
        const int32_t shift = q * (w / 4);
        if (sign > 0) {
          // at = k - shift, wrapped: two runs.
          for (int32_t k = 0; k < shift; ++k) turned[static_cast<size_t>(k)] = k0[k - shift + w];
          for (int32_t k = shift; k < w; ++k) turned[static_cast<size_t>(k)] = k0[k - shift];
        } else {
          // at = w - 1 - k + shift, wrapped: two runs.
          for (int32_t k = 0; k < shift; ++k) turned[static_cast<size_t>(k)] = k0[shift - 1 - k];
          for (int32_t k = shift; k < w; ++k) turned[static_cast<size_t>(k)] = k0[w - 1 - k + shift];
        }
        // Four lanes of partial sums per channel (w is a multiple of 4),
        // added in a fixed order.
        const size_t base = static_cast<size_t>(r) * w;
        Lanes ar = splat(0.0f), ag = ar, ab = ar;
        for (int32_t k = 0; k < w; k += kLaneCount) {
          const Lanes kv = loadLanes(turned.data() + k);
          ar += kv * loadLanes(p.r.data() + base + k);
          ag += kv * loadLanes(p.g.data() + base + k);
          ab += kv * loadLanes(p.b.data() + base + k);
        }
        float lanes[3][kLaneCount];
        storeLanes(lanes[0], ar);
        storeLanes(lanes[1], ag);
        storeLanes(lanes[2], ab);
        for (int c = 0; c < 3; ++c) sum[c] += (lanes[c][0] + lanes[c][1]) + (lanes[c][2] + lanes[c][3]);
      }
      float rgb[3] = {static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2])};
      if (source.bright.level >= 0) {
        float b[3];
        convolve(source.bright.excess, dir, source.lobe, b, nullptr);
        for (int c = 0; c < 3; ++c) rgb[c] += b[c];
      }
      for (int c = 0; c < 3; ++c) out[c] = rgb[c] * norm;
    }
  });
}

int64_t classItems(int64_t n) { return n + 2 * ((n + 1) / 2); }

Status roughCube(const RadiancePyramid& src, float roughness, int sampleCount, int64_t n, float* faces,
                 Control& control) {
  const ImageView level = src.level(roughLevel(src, sampleCount));
  if (level.width % 4 != 0) {
    return runRough(src, roughness, sampleCount, 6 * n, control, [&](const RoughSource& source, int64_t item) {
      const int face = static_cast<int>(item / n);
      const int64_t r = item % n;
      float* out = faces + 3 * n * item;
      for (int64_t c = 0; c < n; ++c) source.at(cubeTexelDirection(face, r, c, n), out + 3 * c);
    });
  }
  return runRough(src, roughness, sampleCount, classItems(n), control, [&](const RoughSource& source, int64_t item) {
    roughItem(RoughClasses{source, level.width, level.height}, n, item, faces);
  });
}

// Smooth lobes on cube faces. A cube face has no rows of constant latitude,
// so the row structure of the equirectangular prefilter does not carry
// over texel by texel. Instead the samples are split by the level they
// read:
//  - the samples of a level whose texels are wide against the cube's are
//    summed on an equirectangular grid of that level's next finer size
//    (the row kernel, at most two texels of the grid per cube texel: a
//    sample costs a grid texel about a third of what it costs a cube
//    texel), and
//    each cube texel takes a bilinear lookup of that grid at its centre.
//    The grid's texels are half as wide as the level's, so the lookup adds
//    a quarter of the variance the sample's own lookup of the level has;
//  - the samples of finer levels are looked up at each cube texel, their
//    rows and weights found once for each class of texels that share a
//    polar angle (below).
// The sun's excess is then summed exactly at each texel (SmoothLobe).

// Grids hold at most this many texels per cube texel, and at most
// kMaxGridTexels in all.
constexpr double kGridTexelsPerCubeTexel = 2.0;
constexpr int64_t kMaxGridTexels = int64_t{1} << 22;

// The samples of one level summed on an equirectangular grid.
struct SharedLevel {
  size_t first = 0, last = 0;  // its samples
  int32_t width = 0, height = 0;
  std::vector<float> sums;  // weight times radiance, interleaved rgb
  std::vector<const float*> table;
  std::vector<float> bends;  // zero: plain bilinear lookups of the grid
  LevelRows rows() const { return {table.data(), bends.data(), width, height}; }
};

// Samples looked up at every cube texel: their directions in the frame of
// lane_angles (padded to whole lanes), weights and levels.
struct DirectSamples {
  std::vector<float> x, y, z;
  std::vector<float> weight;
  std::vector<LevelRows> rows;
  size_t count = 0;
};

struct CubeLobe {
  SmoothLobe lobe;
  DirectSamples direct;
  std::vector<SharedLevel> shared;
};

// The first level whose samples go to a grid: its next finer level has at
// most the grid budget of texels.
int firstSharedLevel(const RadiancePyramid& src, int64_t cubeTexels) {
  const int64_t budget =
      std::min<int64_t>(kMaxGridTexels, static_cast<int64_t>(kGridTexelsPerCubeTexel * static_cast<double>(cubeTexels)));
  int k = 1;
  while (k < src.levelCount() && static_cast<int64_t>(src.level(k - 1).width) * src.level(k - 1).height > budget) ++k;
  return k;
}

// Rows of the grids a lobe's samples are summed on (the work of sumGridRow).
int64_t gridRows(const RadiancePyramid& src, const std::vector<LobeSample>& samples, int64_t n) {
  const int firstShared = firstSharedLevel(src, 6 * n * n);
  int64_t rows = 0;
  int last = -1;
  for (const LobeSample& s : samples) {
    const int l = static_cast<int>(s.level);
    if (l >= firstShared && l != last) rows += src.level(l - 1).height;
    last = l;
  }
  return rows;
}

void planCube(const RadiancePyramid& src, int64_t n, CubeLobe& plan) {
  const std::vector<LobeSample>& samples = plan.lobe.samples;
  const int firstShared = firstSharedLevel(src, 6 * n * n);
  DirectSamples& d = plan.direct;
  // Samples come ring by ring, their levels never falling.
  size_t k = 0;
  while (k < samples.size() && static_cast<int>(samples[k].level) < firstShared) {
    const LobeSample& s = samples[k];
    d.x.push_back(static_cast<float>(s.x));
    d.y.push_back(static_cast<float>(s.y));
    d.z.push_back(static_cast<float>(s.z));
    d.weight.push_back(s.weight);
    d.rows.push_back(plan.lobe.rows(src, s));
    ++k;
  }
  d.count = k;
  while (d.x.size() % kLaneCount != 0) {
    d.x.push_back(0.0f);
    d.y.push_back(0.0f);
    d.z.push_back(1.0f);
  }
  while (k < samples.size()) {
    SharedLevel level;
    level.first = k;
    const int l = static_cast<int>(samples[k].level);
    while (k < samples.size() && static_cast<int>(samples[k].level) == l) ++k;
    level.last = k;
    const ImageView grid = src.level(l - 1);
    level.width = grid.width;
    level.height = grid.height;
    level.sums.assign(3 * static_cast<size_t>(grid.width) * grid.height, 0.0f);
    level.table = rowTable(ImageView{level.sums.data(), grid.width, grid.height});
    level.bends.assign(static_cast<size_t>(std::max(0, grid.height - 1)), 0.0f);
    plan.shared.push_back(std::move(level));
  }
}

void sumGridRow(const RadiancePyramid& src, const SmoothLobe& lobe, SharedLevel& level, int32_t i) {
  const int64_t w = level.width;
  std::unique_ptr<float[]> sums(new float[3 * static_cast<size_t>(w)]());
  const RowSums acc{sums.get(), sums.get() + w, sums.get() + 2 * w};
  sumSamplesAlongRow(src, lobe, level.first, level.last, level.width, level.height, i, acc);
  float* out = level.sums.data() + 3 * w * i;
  for (int64_t j = 0; j < w; ++j) {
    out[3 * j + 0] = acc.r[j];
    out[3 * j + 1] = acc.g[j];
    out[3 * j + 2] = acc.b[j];
  }
}

// Cube texels of one class (above) see the same samples turned about the
// y axis (in the spherical frame, as along an equirectangular row): sample
// k of a texel at azimuth phi is sample k of the texel at (theta, 0) moved
// phi / 2 pi of each level's width. Each class finds its samples' taps once
// (row_taps.h) and each of its texels steps each tap to its own azimuth.

// The image fractions of the direct samples in the spherical frame at
// polar angle theta and azimuth 0, in lanes of type V (Lanes, or float one
// sample at a time: both do the same float operations on each sample, so
// they give the same bits).
template <class V>
void directFractions(const DirectSamples& d, double theta, float* a, float* b) {
  using namespace angles;
  constexpr size_t width = sizeof(V) / sizeof(float);
  // The frame: tangent (cos theta, -sin theta, 0), bitangent (0, 0, 1),
  // normal (sin theta, cos theta, 0).
  const V ct = splatOf(V{}, static_cast<float>(std::cos(theta))), st = splatOf(V{}, static_cast<float>(std::sin(theta)));
  for (size_t k = 0; k < d.count; k += width) {
    const V sx = loadOf(V{}, d.x.data() + k), sy = loadOf(V{}, d.y.data() + k), sz = loadOf(V{}, d.z.data() + k);
    V fa, fb;
    imageFractionLanes(sx * ct + sz * st, sz * ct - sx * st, sy, fa, fb);
    storeOf(a + k, fa);
    storeOf(b + k, fb);
  }
}

// acc += the tap's lookup at azimuth turn q (the texel's phi / 2 pi + 1).
inline void addTapAt(const RowTap& tap, double q, float acc[3]) {
  const double shift = q * tap.width;
  const auto column = [&](double u, int32_t& c0, int32_t& c1, float& t) {
    c0 = static_cast<int32_t>(u);  // u > 0
    t = static_cast<float>(u - c0);
    while (c0 >= tap.width) c0 -= tap.width;
    c1 = c0 + 1 == tap.width ? 0 : c0 + 1;
  };
  int32_t a0, a1;
  float ta;
  column(tap.u0 + shift, a0, a1, ta);
  const float* p0 = tap.row0 + 3 * static_cast<int64_t>(a0);
  const float* p1 = tap.row0 + 3 * static_cast<int64_t>(a1);
  const float w0 = tap.weight0 * (1.0f - ta), w1 = tap.weight0 * ta;
  // Both rows at the same columns unless the lookup crosses a pole.
  int32_t b0 = a0, b1 = a1;
  float tb = ta;
  if (tap.u1 != tap.u0) column(tap.u1 + shift, b0, b1, tb);
  const float* q0 = tap.row1 + 3 * static_cast<int64_t>(b0);
  const float* q1 = tap.row1 + 3 * static_cast<int64_t>(b1);
  const float w2 = tap.weight1 * (1.0f - tb), w3 = tap.weight1 * tb;
  acc[0] += (w0 * p0[0] + w1 * p1[0]) + (w2 * q0[0] + w3 * q1[0]);
  acc[1] += (w0 * p0[1] + w1 * p1[1]) + (w2 * q0[1] + w3 * q1[1]);
  acc[2] += (w0 * p0[2] + w1 * p1[2]) + (w2 * q0[2] + w3 * q1[2]);
}

// The texels of one work item, finished: the direct samples' sums, the
// grids' lookups, normalised, and the sun's excess.
void smoothItem(const CubeLobe& p, int64_t n, int64_t item, bool lanes, float* faces) {
  const DirectSamples& d = p.direct;
  std::vector<float> a(d.x.size()), b(d.x.size());
  std::vector<RowTap> taps;
  taps.reserve(d.count);
  classesOfItem(n, item, [&](const CubeTexel& canonical, const std::vector<CubeTexel>& members) {
    taps.clear();
    if (d.count > 0) {
      const Vec3 axis = cubeTexelDirection(canonical.face, canonical.row, canonical.column, n);
      const double theta = std::acos(std::min(1.0, std::max(-1.0, axis.y)));
      if (lanes) {
        directFractions<Lanes>(d, theta, a.data(), b.data());
      } else {
        directFractions<float>(d, theta, a.data(), b.data());
      }
      for (size_t k = 0; k < d.count; ++k) appendTap(d.rows[k], ImageFraction{a[k], b[k]}, d.weight[k], 1, taps);
    }
    for (const CubeTexel& m : members) {
      const Vec3 dir = cubeTexelDirection(m.face, m.row, m.column, n);
      float acc[3] = {0.0f, 0.0f, 0.0f};
      if (!taps.empty()) {
        const double q = std::atan2(dir.z, dir.x) / kTwoPi + 1.0;
        for (const RowTap& tap : taps) addTapAt(tap, q, acc);
      }
      if (!p.shared.empty()) {
        const ImageFraction f = imageFraction(dir);
        for (const SharedLevel& level : p.shared) addLookup(level.rows(), f.a, f.b, 1.0f, acc);
      }
      float* out = faces + 3 * ((static_cast<int64_t>(m.face) * n + m.row) * n + m.column);
      out[0] = acc[0] * p.lobe.norm;
      out[1] = acc[1] * p.lobe.norm;
      out[2] = acc[2] * p.lobe.norm;
      p.lobe.addBright(dir, out);
    }
  });
}

Status smoothCube(const RadiancePyramid& src, float roughness, int sampleCount, int64_t n, float* faces,
                  Control& control) {
  std::unique_ptr<CubeLobe> plan;
  int64_t grid = 0;
  try {
    plan.reset(new CubeLobe);
    plan->lobe = smoothLobe(src, roughness, sampleCount, 6 * n * n);
    grid = gridRows(src, plan->lobe.samples, n);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  const bool lanes = simdSetting() != SimdSetting::kScalar;
  const int64_t items = classItems(n);
  Job job(control, smoothLobeRowsToBuild(src, plan->lobe) + grid + items);
  try {
    if (finishSmoothLobe(src, plan->lobe, job) != Status::ok) return job.status();
    planCube(src, n, *plan);
    std::vector<std::pair<size_t, int32_t>> rows;
    for (size_t g = 0; g < plan->shared.size(); ++g)
      for (int32_t i = 0; i < plan->shared[g].height; ++i) rows.push_back({g, i});
    if (job.run(grid, [&](int64_t item) {
          const auto& [g, i] = rows[static_cast<size_t>(item)];
          sumGridRow(src, plan->lobe, plan->shared[g], i);
        }) != Status::ok)
      return job.status();
    const CubeLobe& p = *plan;
    return job.run(items, [&](int64_t item) { smoothItem(p, n, item, lanes, faces); });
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
