// A sun taken out of the coarse levels that smooth lobes read.
//
// A coarse level places the radiance of each texel at its centre. For a
// smooth lobe whose outer rings read such levels that is harmless for sky
// but not for a sun: the lobe's tail falls steeply, and a sun half a coarse
// texel off its place brightens or darkens its halo by tens of percent. So
// the texels of one fine level brighter than a ceiling (a multiple of the
// mean radiance) are split into the ceiling, which the coarse levels are
// rebuilt from, and their excess, which the lobe's outer rings see exactly:
// as points at the texel centres, weighed by the lobe itself.
#ifndef LATLONG_IBL_LIGHTING_BRIGHT_H
#define LATLONG_IBL_LIGHTING_BRIGHT_H

#include <memory>
#include <mutex>
#include <vector>

#include "job.h"
#include "level_points.h"
#include "lighting.h"
#include "runtime/pages.h"

namespace ibl::lighting {

// Radiance above this multiple of the mean counts as bright.
constexpr float kBrightOverMean = 50.0f;
// At most this many bright texels; a finer level with more is passed over
// for a coarser one.
constexpr int64_t kMaxBrightTexels = 256;

struct BrightSplit {
  int level = -1;  // the level the bright texels come from; -1: no split
  int lastLevel = -1;  // the coarsest level rebuilt
  // The bright level itself is read under the ceiling too (for lobes whose
  // samples read it): only its rows that hold bright texels differ, so
  // those rows are capped copies (cappedRows) and the rest are the
  // pyramid's own, whatever the level's size.
  bool capOwnLevel = false;
  float ceiling[3] = {0.0f, 0.0f, 0.0f};
  LevelPoints excess;  // bright texels: centre, and excess radiance times solid angle
  std::vector<int64_t> texels;  // index i * width + j of each bright texel of `level`
  std::vector<PagedFloats> storage;
  std::vector<ImageView> remainder;  // levels from level + 1 on, under the ceiling
  // With capOwnLevel: the rows of `level` holding bright texels (in order),
  // each row's texels limited to the ceiling in cappedRowData.
  std::vector<int32_t> cappedRows;
  std::vector<float> cappedRowData;

  // The level lookups of a tap read: the pyramid's, or its rebuilt version
  // (the bright level itself is the pyramid's: see rowTableOf).
  ImageView view(const RadiancePyramid& src, int k) const {
    return level >= 0 && k > level ? remainder[static_cast<size_t>(k)] : src.level(k);
  }
  // The row table of level k as lookups under the split read it: view(),
  // with the capped rows standing in for the bright level's own.
  std::vector<const float*> rowTableOf(const RadiancePyramid& src, int k) const;
  // Rows of the levels to rebuild (the work finishBrightSplit does).
  int64_t rowsToBuild(const RadiancePyramid& src) const;
};

// The ceiling of each channel: kBrightOverMean times the pyramid's mean
// radiance (no ceiling for a channel that is nowhere positive).
void brightCeiling(const RadiancePyramid& src, float ceiling[3]);

// The scan RadiancePyramid::build makes once its levels are complete: the
// finest level (from level 1 on for inputs over 2^20 texels) that has at
// most kMaxBrightTexels bright texels, listed in `texels`; -1 when a level
// has none before that, or none has few enough.
int scanBright(const RadiancePyramid& src, std::vector<int64_t>& texels);

// The bright texels the pyramid found, split off for lobes whose taps read
// levels up to coarsestTap. No split when there are none, or when no tap
// reads a level coarser than theirs.
BrightSplit findBright(const RadiancePyramid& src, int coarsestTap);

// The bright texels' excess as m x m points per texel spread over the
// footprint a bilinear lookup gives it (the tent of one texel either way
// about its centre), weighed by the tent and the solid angle: for lobes not
// much wider than a texel of the bright level. m = 1 gives `excess`.
LevelPoints brightTentPoints(const RadiancePyramid& src, const BrightSplit& split, int m);

// What a pyramid keeps of its levels under the ceiling: the levels after
// the bright one, as far as a call has needed them. Each is the same
// whichever call makes it, so the first call that needs one makes it and
// every later call reads it.
struct RadiancePyramid::CeilingLevels {
  std::mutex lock;
  std::vector<PagedFloats> below;  // levels brightLevel() + 1, + 2, ... rebuilt from it
};

// Rebuilds the levels from split.level + 1 up to lastLevel under the
// ceiling (those the pyramid keeps already are read from it), and caps the
// bright level's rows with bright texels when capOwnLevel.
Status finishBrightSplit(const RadiancePyramid& src, BrightSplit& split, Job& job);

}  // namespace ibl::lighting

#endif
