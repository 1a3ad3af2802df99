/*
 * Sums a wide GGX lobe over the texel centres of one pyramid level. runRough picks the level,
 * splits off the bright texels, lists the points and then hands the finished source to the
 * caller's item for each index. roughRowByShifts computes one output row from such a source,
 * replacing a kernel evaluation per pair with one table per level row.
 */
#include "rough_lobe.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "job.h"

namespace ibl::lighting {

// Stops at the last level even when that still exceeds the limit. With levels of 64x32, 32x16 and
// 16x8 and a limit of 512, level 0 has 2048 texels and level 1 exactly 512, so the result is 1.
int levelOfAtMost(const RadiancePyramid& src, int64_t texels) {
  int k = 0;
  while (k + 1 < src.levelCount() && static_cast<int64_t>(src.level(k).width) * src.level(k).height > texels) ++k;
  return k;
}

namespace {

RoughLobe roughLobe(float roughness) {
  const float alpha = roughness * roughness;
  // a2 is roughness to the fourth power: 0.5 gives alpha 0.25 and a2 0.0625.
  return {alpha * alpha};
}

}  // namespace

int roughLevel(const RadiancePyramid& src, int sampleCount) {
  return levelOfAtMost(src, sampleCount > 0 ? sampleCount : kSpecularRoughLobeTexels);
}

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
  // The job's total includes the rows to rebuild, so findBright has to come first; a failed
  // allocation up there has no job to report to and returns the status directly.
  Job job(control, source->bright.rowsToBuild(src) + count);
  try {
    if (finishBrightSplit(src, source->bright, job) != Status::ok) return job.status();
    source->points = levelPoints(source->bright.view(src, level), 1.0);
    return job.run(count, [&](int64_t i) { item(*source, i); });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

namespace {

// acc[j] += t[j] * v for j in [0, n).
inline void addScaled(float* __restrict acc, const float* __restrict t, int32_t n, float v) {
  for (int32_t j = 0; j < n; ++j) acc[j] += t[j] * v;
}

}  // namespace

void roughRowByShifts(const RoughSource& source, const RowShifts& shifts, ImageSpan dst, int64_t i) {
  const int32_t w = shifts.width;
  const double theta = rowTheta(i, dst.height), st = std::sin(theta), ct = std::cos(theta);
  // Rounded up to whole groups of four lanes, so a width of 6 gives 8. The extra entries are
  // computed but not read below.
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
        // Columns from shift on read the table's start, and the columns before it read its tail.
        // With w = 8, m = 2 and k = 3, shift is 6: columns 6 and 7 read entries 0 and 1, columns 0
        // to 5 read entries 2 to 7. This needs m times levelWidth to equal w, which
        // RowShifts::fits ensures.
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
      // The excess adds radiance but no weight, hence the nullptr: the divisor stays the level's
      // own kernel sum, as in RoughSource::at.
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

}  // namespace ibl::lighting
