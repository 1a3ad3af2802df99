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
// The largest bright level copied under the ceiling, in texels.
constexpr int64_t kMaxCappedCopy = int64_t{1} << 20;

double weightSum(const std::vector<LobeSample>& samples) {
  double sum = 0.0;
  for (const LobeSample& s : samples) sum += s.weight;
  return sum;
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
    lobe.splitRows.push_back(lobe.bright.level >= 0 && k <= lobe.bright.lastLevel ? rowTable(lobe.bright.view(src, k))
                                                                                  : lobe.pyramidRows.back());
  }
  return Status::ok;
}

}  // namespace ibl::lighting
