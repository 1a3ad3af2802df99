#include "core/latlong_ibl.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/envmap.h"
#include "core/output.h"
#include "core/overlap.h"
#include "core/sizes.h"
#include "kernels/diffuse_rows.h"
#include "runtime/parallel.h"

namespace ibl {

bool EquirectMap::diffuseAt(int32_t x, int32_t y, Rgb& result, float scale) {
  if (!ensureDirectionTable()) return false;
  const Vec3 n = directionTable[static_cast<int64_t>(y) * width + x];
  result = diffuseTexel(n, pixels, directionTable, width, height, scale,
                        [&](int32_t i) { return diffuseRowWeight(i, height); });
  return true;
}

namespace {

void printTableFailure(int32_t width, int32_t height) {
  printLine("direction table of %lld bytes could not be allocated\n",
            static_cast<long long>(imageByteCount(width, height)));
}

// The texel-by-texel loop. Used when the output overlaps the input (later
// texels then read earlier results) and for sizes with nothing to compute.
void convolveDiffusePlain(EquirectMap& map, int32_t width, int32_t height, float* output,
                          float scale) {
  float maxR = 0.0f, maxG = 0.0f, maxB = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    printRowProgress(y, height);
    for (int32_t x = 0; x < width; ++x) {
      Rgb result;
      if (!map.diffuseAt(x, y, result, scale)) {
        printTableFailure(width, height);
        return;
      }
      float* texel = output + (static_cast<int64_t>(y) * width + x) * 3;
      texel[0] = result.r;
      texel[1] = result.g;
      texel[2] = result.b;
      if (result.r > maxR) maxR = result.r;
      if (result.g > maxG) maxG = result.g;
      if (result.b > maxB) maxB = result.b;
    }
  }
  printLine("complete! max={%f,%f,%f}\n", static_cast<double>(maxR), static_cast<double>(maxG),
            static_cast<double>(maxB));
}

}  // namespace

void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output,
                     int32_t outputBytes, float scale, int32_t inputBytes) {
  if (!checkImageSize(width, height)) return;
  if (!checkOutputBuffer(outputBytes, wrappedProduct(width, height, 12))) return;
  if (!checkImageBuffer(inputBytes, touchedImageBytes(width, height))) return;

  EquirectMap map(const_cast<float*>(input), width, height);
  const int64_t bytes = touchedImageBytes(width, height);
  if (bytes == 0 || buffersOverlap(input, bytes, output, bytes)) {
    convolveDiffusePlain(map, width, height, output, scale);
    return;
  }

  // Output texels are independent: each keeps its own sums over the input in
  // image order, so rows (and runs of columns) can go to different threads.
  // Work items are runs of one row, in row-major order; the first run of a
  // row prints that row's progress line before any of it is computed.
  // About a nanosecond per input texel and output texel on one thread.
  const int64_t texels = static_cast<int64_t>(width) * height;
  const double steps = static_cast<double>(texels) * static_cast<double>(texels);
  const int threads = threadsForWork(steps * 1e-3);
  std::unique_ptr<double[]> rowWeight(new (std::nothrow) double[height]);
  const int32_t runsPerRowWanted = (threads * 8 + height - 1) / height;
  const int32_t groups = (width + kDiffuseRun - 1) / kDiffuseRun;
  const int32_t runsPerRow = runsPerRowWanted < groups ? runsPerRowWanted : groups;
  const int64_t items = static_cast<int64_t>(runsPerRow) * height;
  std::unique_ptr<float[]> itemMax(new (std::nothrow) float[items * 3]);
  if (!rowWeight || !itemMax) {
    convolveDiffusePlain(map, width, height, output, scale);
    return;
  }
  map.directionTable = buildDirectionTable(width, height);
  if (map.directionTable == nullptr) {
    printRowProgress(0, height);
    printTableFailure(width, height);
    return;
  }
  for (int32_t i = 0; i < height; ++i) rowWeight[i] = diffuseRowWeight(i, height);

  bool finite = true;
  for (int64_t k = 0; k < texels * 3; ++k) {
    if (!std::isfinite(input[k])) {
      finite = false;
      break;
    }
  }
  const DiffuseInput in{input, map.directionTable, rowWeight.get(), width, height, scale, finite};
  const DiffuseRowKernel kernel = selectDiffuseRowKernel();
  const int32_t groupsPerRun = (groups + runsPerRow - 1) / runsPerRow;
  auto work = [&](int64_t item) {
    const int32_t y = static_cast<int32_t>(item / runsPerRow);
    const int32_t run = static_cast<int32_t>(item % runsPerRow);
    int32_t x0 = run * groupsPerRun * kDiffuseRun;
    int32_t x1 = x0 + groupsPerRun * kDiffuseRun;
    if (x0 > width) x0 = width;
    if (x1 > width) x1 = width;
    Rgb* row = reinterpret_cast<Rgb*>(output + static_cast<int64_t>(y) * width * 3);
    kernel(in, y, x0, x1, row);
    float maxR = 0.0f, maxG = 0.0f, maxB = 0.0f;
    for (int32_t x = x0; x < x1; ++x) {
      if (row[x].r > maxR) maxR = row[x].r;
      if (row[x].g > maxG) maxG = row[x].g;
      if (row[x].b > maxB) maxB = row[x].b;
    }
    itemMax[item * 3] = maxR;
    itemMax[item * 3 + 1] = maxG;
    itemMax[item * 3 + 2] = maxB;
  };
  auto announce = [&](int64_t item) {
    if (item % runsPerRow == 0) printRowProgress(static_cast<int32_t>(item / runsPerRow), height);
  };
  runItems(items, threads, work, announce);

  // The largest value of each channel; a NaN never wins a greater-than.
  float maxR = 0.0f, maxG = 0.0f, maxB = 0.0f;
  for (int64_t item = 0; item < items; ++item) {
    if (itemMax[item * 3] > maxR) maxR = itemMax[item * 3];
    if (itemMax[item * 3 + 1] > maxG) maxG = itemMax[item * 3 + 1];
    if (itemMax[item * 3 + 2] > maxB) maxB = itemMax[item * 3 + 2];
  }
  printLine("complete! max={%f,%f,%f}\n", static_cast<double>(maxR), static_cast<double>(maxG),
            static_cast<double>(maxB));
}

}  // namespace ibl
