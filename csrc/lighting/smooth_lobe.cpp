#include "smooth_lobe.h"

#include <algorithm>
#include <cmath>

namespace ibl::lighting {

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

double weightSum(const std::vector<LobeSample>& samples) {
  double sum = 0.0;
  for (const LobeSample& s : samples) sum += s.weight;
  return sum;
}

// The bright texels' excess spread over the texels of the finest level
// they cover (each texel's excess shared in proportion to the excess of
// those texels over the ceiling, channel by channel), as m x m points
// across each of those texels, weighed by solid angle: m about two per
// alpha of that level's texel angle, at most kMaxTentSteps, and at most
// `budget` points in all (coarser levels, then fewer steps, when there
// would be more). Points across the texel itself rather than over its
// bilinear tent: against brute-force sums over the input's texels the
// tent, on top of the blur the ceiling's remainder has in coarse levels,
// makes the halo far from a sun a few percent too bright, and one point at
// each centre misses the texel's spread where the lobe is steep.
LevelPoints fineBrightPoints(const RadiancePyramid& src, const BrightSplit& split, double alpha, int64_t budget) {
  const ImageView coarse = src.level(split.level);
  // Texels of `fine` under bright texel t: rows and columns whose centres
  // lie in its footprint.
  struct Span {
    int64_t first, last;
  };
  const auto under = [](int64_t k, int64_t coarseSize, int64_t fineSize) {
    const auto edge = [&](int64_t e) {
      return static_cast<int64_t>(std::ceil(static_cast<double>(e) * fineSize / coarseSize - 0.5));
    };
    return Span{edge(k), edge(k + 1) - 1};
  };
  int f = 0;
  for (; f < split.level; ++f) {
    const ImageView fine = src.level(f);
    int64_t count = 0;
    for (int64_t t : split.texels) {
      const Span r = under(t / coarse.width, coarse.height, fine.height), c = under(t % coarse.width, coarse.width, fine.width);
      count += (r.last - r.first + 1) * (c.last - c.first + 1);
    }
    if (count <= budget) break;
  }
  const ImageView fine = src.level(f);
  // The fine texels and their shares of the excess.
  std::vector<int64_t> texels;
  std::vector<float> share[3];
  for (size_t t = 0; t < split.texels.size(); ++t) {
    const int64_t i = split.texels[t] / coarse.width, j = split.texels[t] % coarse.width;
    const Span r = under(i, coarse.height, fine.height), c = under(j, coarse.width, fine.width);
    const size_t first = texels.size();
    double total[3] = {0.0, 0.0, 0.0}, area = 0.0;
    for (int64_t a = r.first; a <= r.last; ++a)
      for (int64_t b = c.first; b <= c.last; ++b) {
        const int64_t k = a * fine.width + b;
        const double omega = rowSolidAngle(a, fine.width, fine.height);
        texels.push_back(k);
        area += omega;
        for (int ch = 0; ch < 3; ++ch) {
          const double e = omega * std::max(0.0f, fine.rgb[3 * k + ch] - split.ceiling[ch]);
          share[ch].push_back(static_cast<float>(e));
          total[ch] += e;
        }
      }
    const float excess[3] = {split.excess.r[t], split.excess.g[t], split.excess.b[t]};
    for (size_t q = first; q < texels.size(); ++q) {
      const int64_t a = texels[q] / fine.width;
      const double omega = rowSolidAngle(a, fine.width, fine.height);
      for (int ch = 0; ch < 3; ++ch) {
        const double part = total[ch] > 0.0 ? share[ch][q] / total[ch] : omega / area;
        share[ch][q] = static_cast<float>(part * excess[ch]);
      }
    }
  }
  const double texelAngle = kPi / fine.height;
  int m = std::min(kMaxTentSteps, std::max(1, static_cast<int>(std::ceil(2.0 * texelAngle / alpha))));
  const int64_t count = static_cast<int64_t>(texels.size());
  while (m > 1 && count * m * m > budget) --m;
  // Midpoints of m equal steps across the texel.
  std::vector<double> offset(static_cast<size_t>(m));
  for (int q = 0; q < m; ++q) offset[q] = (q + 0.5) / m - 0.5;
  LevelPoints p;
  const int64_t n = count * m * m;
  p.count = (n + kPointLanes - 1) / kPointLanes * kPointLanes;
  for (auto* v : {&p.x, &p.y, &p.z, &p.r, &p.g, &p.b, &p.solidAngle}) v->assign(static_cast<size_t>(p.count), 0.0f);
  std::vector<double> w(static_cast<size_t>(m * m));
  int64_t out = 0;
  for (int64_t q = 0; q < count; ++q) {
    const int64_t i = texels[q] / fine.width, j = texels[q] % fine.width;
    const int64_t first = out;
    double total = 0.0;
    for (int a = 0; a < m; ++a) {
      const double theta = (i + offset[a] + 0.5) * kPi / fine.height;
      for (int b = 0; b < m; ++b) {
        const double phi = ((j + offset[b] + 0.5) / fine.width - 0.5) * kTwoPi;
        const Vec3 d = sphericalDirection(theta, phi);
        p.x[out] = static_cast<float>(d.x);
        p.y[out] = static_cast<float>(d.y);
        p.z[out] = static_cast<float>(d.z);
        w[static_cast<size_t>(out - first)] = std::sin(theta);
        total += w[static_cast<size_t>(out - first)];
        ++out;
      }
    }
    for (int64_t k = first; k < out; ++k) {
      const double part = w[static_cast<size_t>(k - first)] / total;
      p.r[k] = static_cast<float>(part * share[0][q]);
      p.g[k] = static_cast<float>(part * share[1][q]);
      p.b[k] = static_cast<float>(part * share[2][q]);
    }
  }
  return p;
}

}  // namespace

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
      // the bright level or a coarser one reads it under the ceiling, and
      // the bright texels are summed exactly over the lobe they fall in,
      // spread over their lookup footprint (the lobe's core is not much
      // wider than it).
      const int firstSplit = lobe.bright.level;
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
      // A lobe narrower than that: rings that read the input itself keep
      // the sun as it is, every ring that reads a coarser level reads it
      // under the ceiling, and the excess is summed exactly from there on. A coarse
      // level holds the sun spread over its texels, which against a lobe
      // this narrow is a halo several times too wide; so the excess is
      // spread back over the finest level's texels it came from, in
      // proportion to theirs (fineBrightPoints).
      const int firstSplit = lobe.bright.level == 0 ? 1 : lobe.bright.level;
      for (const LobeSample& s : lobe.samples)
        if (static_cast<int>(s.level) >= firstSplit) {
          lobe.split = std::min(lobe.split, s.ringInner);
          if (static_cast<int>(s.level) == lobe.bright.level) lobe.bright.capOwnLevel = true;
        }
      const int64_t points = std::max(kMaxBrightTexels, kTentPointWork / std::max<int64_t>(1, outputTexels));
      lobe.brightPoints = fineBrightPoints(src, lobe.bright, alpha, points);
    }
    if (lobe.split >= 1.5707963267948966) {
      lobe.bright = BrightSplit{};
    } else {
      lobe.outer = {alpha * alpha, lobe.split > 0.0 ? static_cast<float>(std::cos(lobe.split)) : 2.0f};
    }
  }
  return lobe;
}

void sumSamplesAlongRow(const RadiancePyramid& src, const SmoothLobe& lobe, size_t first, size_t last, int32_t width,
                        int32_t height, int32_t i, RowSums acc) {
  const Frame frame = sphericalFrame(rowTheta(i, height), columnPhi(0, width));
  std::vector<RowTap> taps;
  taps.reserve(last - first);
  for (size_t k = first; k < last; ++k) {
    const LobeSample& s = lobe.samples[k];
    appendTap(lobe.rows(src, s), imageFraction(toWorld(frame, s)), s.weight, width, taps);
  }
  std::vector<float> blend;
  for (const RowTap& tap : taps) addTapAlongRow(tap, width, acc, blend);
}

int64_t smoothLobeRowsToBuild(const RadiancePyramid& src, const SmoothLobe& lobe) { return lobe.bright.rowsToBuild(src); }

Status finishSmoothLobe(const RadiancePyramid& src, SmoothLobe& lobe, Job& job) {
  if (finishBrightSplit(src, lobe.bright, job) != Status::ok) return job.status();
  lobe.pyramidRows.clear();
  lobe.splitRows.clear();
  for (int k = 0; k < src.levelCount(); ++k) {
    lobe.pyramidRows.push_back(rowTable(src.level(k)));
    lobe.splitRows.push_back(lobe.bright.level >= 0 && k <= lobe.bright.lastLevel ? lobe.bright.rowTableOf(src, k)
                                                                                  : lobe.pyramidRows.back());
  }
  return Status::ok;
}

}  // namespace ibl::lighting
