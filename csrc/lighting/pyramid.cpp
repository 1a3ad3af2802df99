/*
 * Makes a chain of halved images from a base image, down to 1 x 1, and hands out views of them.
 * build() empties `out`, then makes each level from the one before it with overlap tables and
 * reduceRow, one job item per row, so the levels are made strictly in order. Level 0 only points
 * at the caller's pixels, while the later ones are owned by storage_; levels_ and bends_ grow
 * together, so one index serves both.
 */
#include <memory>
#include <new>

#include "area_reduce.h"
#include "bright.h"
#include "job.h"
#include "row_bend.h"

namespace ibl::lighting {

ImageView RadiancePyramid::level(int k) const { return levels_[static_cast<size_t>(k)]; }

const float* RadiancePyramid::rowBend(int k) const { return bends_[static_cast<size_t>(k)].data(); }

Status RadiancePyramid::build(ImageView base, RadiancePyramid& out, Control& control) {
  out.levels_.clear();
  out.storage_.clear();
  out.bends_.clear();
  out.brightLevel_ = -1;
  out.brightTexels_.clear();
  out.ceilingLevels_.reset();
  // Rows of every level below the first, the job's units.
  int64_t units = 0;
  // An 8 x 4 base gives levels of 4 x 2, 2 x 1 and 1 x 1, so 2 + 1 + 1 = 4 units.
  for (int32_t w = base.width, h = base.height; w > 1 || h > 1;) {
    w = halfSize(w);
    h = halfSize(h);
    units += h;
  }
  Job job(control, units);
  try {
    out.levels_.push_back(base);
    out.bends_.push_back(rowBends(base.height));
    while (out.levels_.back().width > 1 || out.levels_.back().height > 1) {
      const ImageView above = out.levels_.back();
      const int32_t w = halfSize(above.width), h = halfSize(above.height);
      PagedFloats pixels = allocateFloats(3 * static_cast<size_t>(w) * static_cast<size_t>(h));
      const ImageSpan below{pixels.get(), w, h};
      const std::vector<Overlap> rows = rowOverlaps(above.height);
      const std::vector<Overlap> columns = columnOverlaps(above.width);
      const Status s = job.run(h, [&](int64_t i) {
        std::unique_ptr<float[]> scratch(new float[3 * static_cast<size_t>(above.width)]);
        reduceRow(above, below, static_cast<int32_t>(i), rows, columns, scratch.get());
      });
      if (s != Status::ok) {
        out.levels_.clear();
        out.storage_.clear();
        out.bends_.clear();
        return s;
      }
      // Ownership moves to storage_ first, since the view pushed next takes its pointer from
      // there.
      out.storage_.push_back(std::move(pixels));
      out.levels_.push_back(ImageView{out.storage_.back().get(), w, h});
      out.bends_.push_back(rowBends(h));
    }
    // The search for a sun may settle on any level, so it waits until all are in place.
    out.brightLevel_ = scanBright(out, out.brightTexels_);
    out.ceilingLevels_ = std::make_shared<CeilingLevels>();
  } catch (const std::bad_alloc&) {
    out.levels_.clear();
    out.storage_.clear();
    out.bends_.clear();
    out.brightTexels_.clear();
    out.brightLevel_ = -1;
    return job.outOfMemory();
  }
  return Status::ok;
}

}  // namespace ibl::lighting
