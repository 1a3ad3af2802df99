/*
 * Halves images with weights proportional to area on the sphere, once or several times over. A
 * table per axis says which input rows or columns an output one covers and with what share;
 * reduceRow blends the rows of one output row into a scratch line, then merges its columns.
 * reduce() does this for a whole image as one job, while reduceTimes() interleaves several
 * halvings band by band and lets go of intermediate rows once they have been read.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "area_reduce.h"
#include "geometry.h"
#include "job.h"

namespace ibl::lighting {

namespace {

// Overlaps of output intervals [i n, (i + 1) n) with input intervals
// [k m, (k + 1) m) on a common integer axis (n input and m output units),
// weighed by `measure` of the shared interval.
template <class Measure>
std::vector<Overlap> overlaps(int32_t n, Measure measure) {
  // For n = 5 and m = 3, output 1 covers [5, 10) and meets inputs 1, 2 and 3 over lengths 1, 3 and
  // 1, so its column weights are 0.2, 0.6 and 0.2.
  const int32_t m = halfSize(n);
  std::vector<Overlap> out(m);
  for (int32_t i = 0; i < m; ++i) {
    const int64_t lo = static_cast<int64_t>(i) * n, hi = lo + n;
    Overlap& o = out[i];
    o.first = static_cast<int32_t>(lo / m);
    double total = 0.0;
    // An output interval is at most twice as long as an input one, so it meets no more than three
    // of them.
    for (int64_t k = o.first; k < n && k * m < hi && o.count < 3; ++k) {
      const int64_t a = std::max(lo, k * m), b = std::min(hi, (k + 1) * m);
      if (b <= a) continue;
      o.weight[o.count++] = measure(a, b, static_cast<double>(n) * m);
      total += o.weight[o.count - 1];
    }
    // Shares that sum to 1 keep a constant image constant, up to rounding.
    for (int c = 0; c < o.count; ++c) o.weight[c] /= total;
  }
  return out;
}

}  // namespace

std::vector<Overlap> columnOverlaps(int32_t width) {
  return overlaps(width, [](int64_t a, int64_t b, double) { return static_cast<double>(b - a); });
}

std::vector<Overlap> rowOverlaps(int32_t height) {
  // cos(a pi / s) - cos(b pi / s) as a product of sines.
  return overlaps(height, [](int64_t a, int64_t b, double scale) {
    // The product stays precise near the poles, where the two cosines are almost equal. For height
    // 4, output row 0 takes input rows 0 and 1 with weights of about 0.293 and 0.707.
    return 2.0 * std::sin(0.5 * kPi * static_cast<double>(a + b) / scale) *
           std::sin(0.5 * kPi * static_cast<double>(b - a) / scale);
  });
}

void reduceRow(ImageView src, ImageSpan dst, int32_t row, const std::vector<Overlap>& rows,
               const std::vector<Overlap>& columns, float* scratch, const float* ceiling) {
  const int64_t w = src.width;
  const Overlap& r = rows[row];
  // Blend the input rows first, then the columns.
  if (ceiling) {
    for (int64_t x = 0; x < 3 * w; ++x) scratch[x] = 0.0f;
    for (int c = 0; c < r.count; ++c) {
      const float* next = src.rgb + 3 * w * (r.first + c);
      const float k = static_cast<float>(r.weight[c]);
      for (int64_t x = 0; x < 3 * w; x += 3)
        for (int ch = 0; ch < 3; ++ch) scratch[x + ch] += k * std::min(next[x + ch], ceiling[ch]);
    }
  } else {
    const float* in = src.rgb + 3 * w * r.first;
    const float k0 = static_cast<float>(r.weight[0]);
    for (int64_t x = 0; x < 3 * w; ++x) scratch[x] = k0 * in[x];
    for (int c = 1; c < r.count; ++c) {
      const float* next = src.rgb + 3 * w * (r.first + c);
      const float k = static_cast<float>(r.weight[c]);
      for (int64_t x = 0; x < 3 * w; ++x) scratch[x] += k * next[x];
    }
  }
  float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * row;
  // An even width pairs whole columns of equal solid angle, so a plain average is enough and
  // `columns` is not read. Odd widths, 1 included, go through the table.
  if ((w & 1) == 0) {
    for (int64_t j = 0; j < dst.width; ++j) {
      const float* p = scratch + 6 * j;
      out[3 * j + 0] = 0.5f * (p[0] + p[3]);
      out[3 * j + 1] = 0.5f * (p[1] + p[4]);
      out[3 * j + 2] = 0.5f * (p[2] + p[5]);
    }
    return;
  }
  for (int64_t j = 0; j < dst.width; ++j) {
    const Overlap& c = columns[j];
    float acc[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < c.count; ++k) {
      const float* p = scratch + 3 * static_cast<int64_t>(c.first + k);
      const float wk = static_cast<float>(c.weight[k]);
      acc[0] += wk * p[0];
      acc[1] += wk * p[1];
      acc[2] += wk * p[2];
    }
    out[3 * j + 0] = acc[0];
    out[3 * j + 1] = acc[1];
    out[3 * j + 2] = acc[2];
  }
}

Status reduce(ImageView src, ImageSpan dst, Control& control) {
  Job job(control, dst.height);
  try {
    const std::vector<Overlap> rows = rowOverlaps(src.height);
    const std::vector<Overlap> columns = columnOverlaps(src.width);
    return job.run(dst.height, [&](int64_t i) {
      // Items run at the same time on several threads, so each needs a scratch line of its own.
      std::unique_ptr<float[]> scratch(new float[3 * static_cast<size_t>(src.width)]);
      reduceRow(src, dst, static_cast<int32_t>(i), rows, columns, scratch.get());
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

Status reduceTimes(ImageView src, int times, ImageSpan dst, Control& control) {
  // Level 0 is the input, level `times` the output; halving k makes level
  // k from level k - 1 with rows[k - 1] and columns[k - 1].
  std::vector<float*> data(static_cast<size_t>(times) + 1, nullptr);
  std::vector<int32_t> width(static_cast<size_t>(times) + 1), height(static_cast<size_t>(times) + 1);
  std::vector<PagedFloats> between;
  std::vector<std::vector<Overlap>> rows, columns;
  int64_t units = 0;
  try {
    width[0] = src.width;
    height[0] = src.height;
    for (int k = 1; k <= times; ++k) {
      rows.push_back(rowOverlaps(height[k - 1]));
      columns.push_back(columnOverlaps(width[k - 1]));
      width[k] = halfSize(width[k - 1]);
      height[k] = halfSize(height[k - 1]);
      units += height[k];
      // Only levels between input and output get a buffer: data[0] stays null, which later selects
      // src.rgb, and the last level is written straight into dst.
      if (k < times) {
        between.push_back(allocateFloats(3 * static_cast<size_t>(width[k]) * height[k]));
        data[k] = between.back().get();
      }
    }
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  if (width[times] != dst.width || height[times] != dst.height) return Status::outOfMemory;
  data[times] = dst.rgb;
  const auto bytesOf = [&](int k, int32_t rowCount) {
    return 3 * sizeof(float) * static_cast<size_t>(width[k]) * static_cast<size_t>(rowCount);
  };
  Job job(control, units);
  std::vector<int32_t> done(static_cast<size_t>(times) + 1, 0), need(static_cast<size_t>(times) + 1, 0);
  std::vector<size_t> given(static_cast<size_t>(times) + 1, 0);  // bytes of each level given back
  // Bands of output rows such that the first halving makes about 128 rows
  // a band.
  const int32_t band = std::max(1, 128 >> std::min(times - 1, 7));
  try {
    for (int32_t first = 0; first < dst.height; first += band) {
      need[times] = std::min(dst.height, first + band);
      // Works back from the output: the last row wanted of level k fixes how far level k - 1 must
      // reach. Level 0 is left out because the input is already complete.
      for (int k = times; k >= 2; --k) {
        const Overlap& o = rows[k - 1][need[k] - 1];
        need[k - 1] = o.first + o.count;
      }
      // Then goes forward, finer levels first, so the rows a halving reads exist before it runs.
      // done[k] carries over between bands, so no row is made twice.
      for (int k = 1; k <= times; ++k) {
        const int32_t from = done[k], count = need[k] - done[k];
        if (count <= 0) continue;
        const ImageView above{data[k - 1] != nullptr ? data[k - 1] : src.rgb, width[k - 1], height[k - 1]};
        const ImageSpan below{data[k], width[k], height[k]};
        const std::vector<Overlap>& r = rows[k - 1];
        const std::vector<Overlap>& c = columns[k - 1];
        const Status s = job.run(count, [&](int64_t i) {
          std::unique_ptr<float[]> scratch(new float[3 * static_cast<size_t>(above.width)]);
          reduceRow(above, below, static_cast<int32_t>(from + i), r, c, scratch.get());
        });
        if (s != Status::ok) return s;
        done[k] = need[k];
      }
      // Rows between that no later row reads go back to the system.
      for (int k = 1; k < times; ++k) {
        // The next unmade row of level k + 1 marks the first row still needed. Halving 5 rows to
        // 3, once output row 0 is done, row 1 still needs input row 1, so only input row 0 can go.
        // When level k + 1 is complete, the whole of level k can go.
        const int32_t read = done[k + 1] < height[k + 1] ? rows[k][done[k + 1]].first : height[k];
        given[k] = discardPages(data[k], bytesOf(k, height[k]), given[k], bytesOf(k, read));
      }
    }
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
  return Status::ok;
}

}  // namespace ibl::lighting
