#include "core/latlong_ibl.h"

#include <cmath>
#include <new>
#include <vector>

#include "core/ggx.h"
#include "core/output.h"
#include "core/overlap.h"
#include "core/sizes.h"
#include "kernels/lane_arrays.h"
#include "kernels/specular.h"
#include "runtime/parallel.h"

namespace ibl {

namespace {

// The per-sample computation in image order, for images whose output
// overlaps the input: texels already written then serve as input for the
// ones after them.
void prefilterSequential(const float* input, int32_t width, int32_t height, float* output) {
  EquirectMap map(const_cast<float*>(input), width, height);
  float invH = 1.0f / static_cast<float>(height);
  float invW = 1.0f / static_cast<float>(width);
  float rowAcc = 0.0f;
  int64_t k = 0;
  for (int32_t y = 0; y < height; ++y) {
    printRowProgress(y, height);
    if (width > 0) {
      float theta = rowAcc * kPi;
      float sinTheta = std::sin(theta);
      float cosTheta = std::cos(theta);
      float colAcc = 0.0f;
      for (int32_t x = 0; x < width; ++x) {
        float phi = (colAcc - 0.5f) * kTwoPi;
        Vec3 n{std::cos(phi) * sinTheta, cosTheta, std::sin(phi) * sinTheta};
        Rgb value = integrateSpecular(n, map);
        output[k] = value.r;
        output[k + 1] = value.g;
        output[k + 2] = value.b;
        k += 3;
        colAcc = colAcc + invW;
      }
    }
    rowAcc = rowAcc + invH;
  }
}

// Every texel's magnitude at most 2^126: no NaN, no infinity, and no
// bilinear blend of two texels can overflow.
bool allTexelsTame(const float* pixels, int64_t count) {
  bool tame = true;
  for (int64_t i = 0; i < count; ++i) tame &= std::fabs(pixels[i]) <= 0x1p126f;
  return tame;
}

// The same values as prefilterSequential for distinct buffers, from tables
// of everything that depends only on the sample index, the column or the row,
// with rows (or parts of rows) spread over threads. False, before anything is
// printed, when the tables cannot be allocated.
bool prefilterParallel(const float* input, int32_t width, int32_t height, float* output) {
  std::vector<float> halfX, halfY, halfZ, cosPhi, sinPhi, rowSin, rowCos;
  try {
    halfX.resize(kGgxSampleCount);
    halfY.resize(kGgxSampleCount);
    halfZ.resize(kGgxSampleCount);
    cosPhi.resize(static_cast<size_t>(width));
    sinPhi.resize(static_cast<size_t>(width));
    rowSin.resize(static_cast<size_t>(height));
    rowCos.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The tangent-space half vector of importanceSampleGgx.
  for (int32_t i = 0; i < kGgxSampleCount; ++i) {
    float xi1 = static_cast<float>(i) * 0x1p-10f;
    float xi2 = static_cast<float>(reverseBits(static_cast<uint32_t>(i))) * 0x1p-32f;
    float phi = kTwoPi * xi1;
    float cosTheta = std::sqrt((1.0f - xi2) / ((ggxAlpha2 - 1.0f) * xi2 + 1.0f));
    float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
    halfX[i] = std::cos(phi) * sinTheta;
    halfY[i] = std::sin(phi) * sinTheta;
    halfZ[i] = cosTheta;
  }
  // Column and row angles from the same running sums as the sequential loop.
  float invW = 1.0f / static_cast<float>(width);
  float colAcc = 0.0f;
  for (int32_t x = 0; x < width; ++x) {
    float phi = (colAcc - 0.5f) * kTwoPi;
    cosPhi[x] = std::cos(phi);
    sinPhi[x] = std::sin(phi);
    colAcc = colAcc + invW;
  }
  float invH = 1.0f / static_cast<float>(height);
  float rowAcc = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    float theta = rowAcc * kPi;
    rowSin[y] = std::sin(theta);
    rowCos[y] = std::cos(theta);
    rowAcc = rowAcc + invH;
  }

  SpecularJob job;
  job.pixels = input;
  job.output = output;
  job.width = width;
  job.height = height;
  job.halfX = halfX.data();
  job.halfY = halfY.data();
  job.halfZ = halfZ.data();
  job.cosPhi = cosPhi.data();
  job.sinPhi = sinPhi.data();
  job.skipZeroWeights = allTexelsTame(input, static_cast<int64_t>(width) * height * 3);
  // Tiny images are not worth the one-off probe of the lane arithmetic.
  job.laneMath = width * height >= 64 && vectorMathMatchesLibrary();

  // Short images are cut into column spans so that every thread gets work;
  // the progress line of a row is printed when its first span is handed out,
  // which comes before every other span of that row.
  const int64_t texels = static_cast<int64_t>(width) * height;
  const int threads = workerCount();
  int32_t spans = 1;
  if (threads > 1 && height < 4 * threads) {
    int64_t wanted = (4 * threads + height - 1) / height;
    int64_t most = width / 64 > 0 ? width / 64 : 1;
    spans = static_cast<int32_t>(wanted < most ? wanted : most);
  }
  const int32_t spanWidth = (width + spans - 1) / spans;
  spans = (width + spanWidth - 1) / spanWidth;
  // Below a few hundred texels starting threads costs more than it saves.
  const int64_t inlineBelow = texels < 256 ? INT64_MAX : 2;
  parallelFor(
      static_cast<int64_t>(height) * spans,
      [&](int64_t item) {
        int32_t y = static_cast<int32_t>(item / spans);
        int32_t x0 = static_cast<int32_t>(item % spans) * spanWidth;
        int32_t x1 = x0 + spanWidth < width ? x0 + spanWidth : width;
        specularRowSpan(job, y, rowSin[y], rowCos[y], x0, x1);
      },
      [&](int64_t item) {
        if (item % spans == 0) printRowProgress(static_cast<int32_t>(item / spans), height);
      },
      inlineBelow);
  return true;
}

}  // namespace

void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness,
                       float* output, int32_t outputBytes, int32_t inputBytes) {
  if (!checkImageSize(width, height)) return;
  if (!checkOutputBuffer(outputBytes, wrappedProduct(width, height, 12))) return;
  if (!checkImageBuffer(inputBytes, touchedImageBytes(width, height))) return;

  ggxAlpha = roughness * roughness;
  ggxAlpha2 = ggxAlpha * ggxAlpha;
  // The input may be the output buffer itself (or overlap it); only the
  // sequential order gives such a call its meaning.
  const int64_t bytes = imageByteCount(width, height);
  bool parallel = width > 0 && height > 0 && !buffersOverlap(input, bytes, output, bytes) &&
                  prefilterParallel(input, width, height, output);
  if (!parallel) prefilterSequential(input, width, height, output);
  printLine("complete!\n");
}

}  // namespace ibl
