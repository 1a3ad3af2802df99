#include "bright.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "area_reduce.h"
#include "geometry.h"
#include "level_rows.h"
#include "runtime/parallel.h"

namespace ibl::lighting {

namespace {

// One channel above its ceiling is enough, so the others may lie below theirs. A NaN channel
// compares false and does not count.
bool isBright(const float* p, const float* ceiling) {
  return p[0] > ceiling[0] || p[1] > ceiling[1] || p[2] > ceiling[2];
}

// Bright texels of a level, counted by rows on the pool (a count past
// `limit` is as good as any).
int64_t countBright(const ImageView& level, const float* ceiling, int64_t limit) {
  // Rows are skipped only once the count is past the limit, so a result within the limit is exact
  // and a larger one may be too low. Relaxed order is enough because the counter guards no other
  // data.
  std::atomic<int64_t> count{0};
  parallelFor(level.height, [&](int64_t i) {
    if (count.load(std::memory_order_relaxed) > limit) return;
    int64_t n = 0;
    const float* row = level.rgb + 3 * i * level.width;
    for (int64_t j = 0; j < level.width; ++j) n += isBright(row + 3 * j, ceiling) ? 1 : 0;
    count.fetch_add(n, std::memory_order_relaxed);
  });
  return count.load();
}

}  // namespace

int64_t BrightSplit::rowsToBuild(const RadiancePyramid& src) const {
  int64_t rows = 0;
  if (level < 0) return rows;
  // Levels the pyramid keeps already are not built again.
  size_t kept = 0;
  if (RadiancePyramid::CeilingLevels* c = src.ceilingLevels()) {
    std::lock_guard<std::mutex> guard(c->lock);
    kept = c->below.size();
  }
  for (int k = level + 1 + static_cast<int>(kept); k <= lastLevel; ++k) rows += src.level(k).height;
  return rows;
}

void brightCeiling(const RadiancePyramid& src, float ceiling[3]) {
  const ImageView mean = src.level(src.levelCount() - 1);  // 1 x 1: the mean radiance
  for (int c = 0; c < 3; ++c) {
    ceiling[c] = kBrightOverMean * mean.rgb[c];
    // A channel that is nowhere positive (or not a number) has no sun.
    if (!(ceiling[c] > 0.0f)) ceiling[c] = 3.4e38f;
  }
}

// Returns the finest scanned level that has between 1 and kMaxBrightTexels bright texels, with
// their row-major indices in ascending order, or -1 with an empty list.
int scanBright(const RadiancePyramid& src, std::vector<int64_t>& texels) {
  texels.clear();
  const int levels = src.levelCount();
  if (levels < 3) return -1;
  float ceiling[3];
  brightCeiling(src, ceiling);
  // Level 0 only when scanning it is cheap.
  const int finest = static_cast<int64_t>(src.level(0).width) * src.level(0).height <= (int64_t{1} << 20) ? 0 : 1;
  // An image of 1448 x 724 has 1048352 texels, within 2^20, and starts at level 0; 2048 x 1024
  // starts at level 1. The last level is left out because it is the mean that the ceiling derives
  // from.
  for (int k = finest; k < levels - 1; ++k) {
    const ImageView v = src.level(k);
    const int64_t count = countBright(v, ceiling, kMaxBrightTexels);
    // A mean cannot exceed the largest of its inputs, so averaging further would not bring a
    // bright texel back; too many, by contrast, may shrink to few enough on a coarser level.
    if (count == 0) return -1;
    if (count > kMaxBrightTexels) continue;
    for (int64_t i = 0; i < v.height; ++i)
      for (int64_t j = 0; j < v.width; ++j)
        if (isBright(v.rgb + 3 * (i * v.width + j), ceiling)) texels.push_back(i * v.width + j);
    return k;
  }
  return -1;
}

BrightSplit findBright(const RadiancePyramid& src, int coarsestTap) {
  BrightSplit split;
  const int k = src.brightLevel();
  // The split is returned untouched when the bright level is not finer than the coarsest tap, as
  // no level between them would be left to rebuild.
  if (k < 0 || k >= coarsestTap) return split;
  brightCeiling(src, split.ceiling);
  split.level = k;
  split.lastLevel = coarsestTap;
  split.texels = src.brightTexels();
  const ImageView v = src.level(k);
  LevelPoints& p = split.excess;
  const int64_t count = static_cast<int64_t>(split.texels.size());
  // Rounds up to whole lane groups: with 8 lanes, 13 texels would take 16 slots. The padding keeps
  // zero colour and so adds no light.
  p.count = (count + kPointLanes - 1) / kPointLanes * kPointLanes;
  for (auto* a : {&p.x, &p.y, &p.z, &p.r, &p.g, &p.b, &p.solidAngle}) a->assign(static_cast<size_t>(p.count), 0.0f);
  for (int64_t n = 0; n < count; ++n) {
    const int64_t i = split.texels[n] / v.width, j = split.texels[n] % v.width;
    const double omega = rowSolidAngle(i, v.width, v.height);
    const float* t = v.rgb + 3 * split.texels[n];
    const Vec3 d = texelDirection(i, j, v.width, v.height);
    p.x[n] = static_cast<float>(d.x);
    p.y[n] = static_cast<float>(d.y);
    p.z[n] = static_cast<float>(d.z);
    // Stores excess times solid angle. The clamp matters for channels under their ceiling: a texel
    // of (10, 1, 1) with ceilings of 4 gives (6, 0, 0) times omega, not negative light.
    p.r[n] = static_cast<float>(omega * std::max(0.0f, t[0] - split.ceiling[0]));
    p.g[n] = static_cast<float>(omega * std::max(0.0f, t[1] - split.ceiling[1]));
    p.b[n] = static_cast<float>(omega * std::max(0.0f, t[2] - split.ceiling[2]));
  }
  return split;
}

// Replaces each bright texel by m x m points over the two-texel-wide tent that a bilinear lookup
// spreads it across. With m of 1 or less the single points at the texel centres are returned.
LevelPoints brightTentPoints(const RadiancePyramid& src, const BrightSplit& split, int m) {
  if (m <= 1 || split.level < 0) return split.excess;
  const ImageView v = src.level(split.level);
  LevelPoints p;
  const int64_t n = static_cast<int64_t>(split.texels.size()) * m * m;
  p.count = (n + kPointLanes - 1) / kPointLanes * kPointLanes;
  for (auto* a : {&p.x, &p.y, &p.z, &p.r, &p.g, &p.b, &p.solidAngle}) a->assign(static_cast<size_t>(p.count), 0.0f);
  // Midpoints of m equal steps over [-1, 1] and the tent's weight at each.
  std::vector<double> offset(static_cast<size_t>(m)), tent(static_cast<size_t>(m));
  for (int q = 0; q < m; ++q) {
    // For m = 4 the offsets are -0.75, -0.25, 0.25, 0.75 and the weights 0.25, 0.75, 0.75, 0.25.
    offset[q] = -1.0 + (2.0 * q + 1.0) / m;
    tent[q] = 1.0 - std::fabs(offset[q]);
  }
  int64_t out = 0;
  for (size_t t = 0; t < split.texels.size(); ++t) {
    const int64_t i = split.texels[t] / v.width, j = split.texels[t] % v.width;
    const size_t first = static_cast<size_t>(out);
    double total = 0.0;
    for (int a = 0; a < m; ++a) {
      // Row coordinate, folded back at the poles (lookups hold the first
      // and last rows up to them).
      double r = i + offset[a];
      // With 8 rows, -0.75 folds to -0.25 and 7.75 to 7.25. Theta thus stays within 0 to pi and
      // its sine, used as a weight below, does not go negative.
      if (r < -0.5) r = -1.0 - r;
      if (r > v.height - 0.5) r = 2.0 * v.height - 1.0 - r;
      const double theta = (r + 0.5) * kPi / v.height;
      for (int b = 0; b < m; ++b) {
        // Columns past either edge need no wrapping, since sine and cosine are periodic.
        const double phi = ((j + offset[b] + 0.5) / v.width - 0.5) * kTwoPi;
        const double w = tent[a] * tent[b] * std::sin(theta);
        const Vec3 d{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
        p.x[out] = static_cast<float>(d.x);
        p.y[out] = static_cast<float>(d.y);
        p.z[out] = static_cast<float>(d.z);
        // Holds the raw weight only until the texel's total is known; the loop below turns it into
        // a share and resets it to zero, as findBright leaves it.
        p.solidAngle[out] = static_cast<float>(w);
        total += w;
        ++out;
      }
    }
    // The texel's points share its excess times solid angle in proportion
    // to their weights, so the sum over them keeps it exactly.
    const float excess[3] = {split.excess.r[t], split.excess.g[t], split.excess.b[t]};
    for (size_t k = first; k < static_cast<size_t>(out); ++k) {
      const double share = p.solidAngle[k] / total;
      p.r[k] = static_cast<float>(share * excess[0]);
      p.g[k] = static_cast<float>(share * excess[1]);
      p.b[k] = static_cast<float>(share * excess[2]);
      p.solidAngle[k] = 0.0f;
    }
  }
  return p;
}

namespace {

// The rows of the bright level that hold bright texels, each channel
// limited to the ceiling. Every other row is under the ceiling already
// (min(x, ceiling) is x there), so these rows and the pyramid's others
// are the whole level under the ceiling.
void capBrightRows(const ImageView& v, BrightSplit& split) {
  split.cappedRows.clear();
  for (int64_t t : split.texels) {
    const int32_t i = static_cast<int32_t>(t / v.width);
    if (split.cappedRows.empty() || split.cappedRows.back() != i) split.cappedRows.push_back(i);
  }
  const int64_t row = 3 * static_cast<int64_t>(v.width);
  split.cappedRowData.resize(split.cappedRows.size() * static_cast<size_t>(row));
  for (size_t r = 0; r < split.cappedRows.size(); ++r) {
    const float* in = v.rgb + row * split.cappedRows[r];
    float* out = split.cappedRowData.data() + row * static_cast<int64_t>(r);
    for (int64_t x = 0; x < row; ++x) out[x] = std::min(in[x], split.ceiling[x % 3]);
  }
}

// Level `size` halved from `above` (limited to `ceiling` first, when given).
Status halvedLevel(const ImageView& above, const ImageView& size, const float* ceiling, PagedFloats& out, Job& job) {
  PagedFloats pixels = allocateFloats(3 * static_cast<size_t>(size.width) * size.height);
  const ImageSpan below{pixels.get(), size.width, size.height};
  const std::vector<Overlap> rows = rowOverlaps(above.height);
  const std::vector<Overlap> columns = columnOverlaps(above.width);
  const Status s = job.run(size.height, [&](int64_t i) {
    std::unique_ptr<float[]> scratch(new float[3 * static_cast<size_t>(above.width)]);
    reduceRow(above, below, static_cast<int32_t>(i), rows, columns, scratch.get(), ceiling);
  });
  if (s == Status::ok) out = std::move(pixels);
  return s;
}

}  // namespace

Status finishBrightSplit(const RadiancePyramid& src, BrightSplit& split, Job& job) {
  if (split.level < 0) return job.status();
  split.remainder.assign(static_cast<size_t>(src.levelCount()), ImageView{});
  RadiancePyramid::CeilingLevels* kept = src.ceilingLevels();
  // Levels made for this call alone when the pyramid keeps none (one that
  // was never built); otherwise made once, under the pyramid's lock, for
  // every call on it.
  std::unique_lock<std::mutex> guard;
  if (kept) guard = std::unique_lock<std::mutex>(kept->lock);
  auto keep = [&](PagedFloats made) -> float* {
    split.storage.push_back(std::move(made));
    return split.storage.back().get();
  };
  if (split.capOwnLevel) capBrightRows(src.level(split.level), split);
  for (int k = split.level + 1; k <= split.lastLevel; ++k) {
    const ImageView size = src.level(k);
    const size_t index = static_cast<size_t>(k - split.level - 1);
    const float* level = kept && index < kept->below.size() ? kept->below[index].get() : nullptr;
    if (level == nullptr) {
      const ImageView above = k == split.level + 1 ? src.level(split.level) : split.remainder[static_cast<size_t>(k - 1)];
      const float* ceiling = k == split.level + 1 ? split.ceiling : nullptr;
      PagedFloats made;
      const Status s = halvedLevel(above, size, ceiling, made, job);
      if (s != Status::ok) return s;
      if (kept) {
        kept->below.push_back(std::move(made));
        level = kept->below.back().get();
      } else {
        level = keep(std::move(made));
      }
    }
    split.remainder[static_cast<size_t>(k)] = ImageView{level, size.width, size.height};
  }
  return Status::ok;
}

std::vector<const float*> BrightSplit::rowTableOf(const RadiancePyramid& src, int k) const {
  std::vector<const float*> table = rowTable(view(src, k));
  if (level >= 0 && k == level && capOwnLevel) {
    const int64_t row = 3 * static_cast<int64_t>(src.level(k).width);
    for (size_t r = 0; r < cappedRows.size(); ++r)
      table[static_cast<size_t>(cappedRows[r])] = cappedRowData.data() + row * static_cast<int64_t>(r);
  }
  return table;
}

}  // namespace ibl::lighting
