#include "core/sh9.h"

#include "core/latlong_ibl.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <new>

#include "core/output.h"
#include "core/overlap.h"
#include "core/sizes.h"
#include "kernels/sh9_passes.h"
#include "runtime/parallel.h"

namespace ibl {

double shBasis(int32_t l, int32_t m, double theta, double phi) {
  double s = std::sin(theta);
  double x = std::cos(phi) * s;
  double y = std::sin(phi) * s;
  double z = std::cos(theta);
  switch (l) {
    case 0:
      return K0;
    case 1:
      switch (m) {
        case -1: return x * K1;
        case 0: return z * K1;
        case 1: return y * K1;
      }
      printLine("error!\n");
      return 0.0;
    case 2:
      switch (m) {
        case -2: return (x * K21) * y;
        case -1: return (y * K21) * z;
        case 0: return ((z * 3.0) * z - 1.0) * K20;
        case 1: return (x * K21) * z;
        case 2: return (x * x - y * y) * K22;
      }
      printLine("lv 2 m error\n");
      return 0.0;
  }
  printLine("error1\n");
  return 0.0;
}

Rgb EquirectMap::projectSh(int32_t l, int32_t m) const {
  double sumR = 0.0, sumG = 0.0, sumB = 0.0, weight = 0.0;
  // Without columns no texel is visited, and no row pointer may be formed.
  const int32_t rows = width > 0 ? height : 0;
  for (int32_t i = 0; i < rows; ++i) {
    double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
    double s = std::sin(theta);
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t k = 0; k < width; ++k) {
      weight = weight + s;
      double phi = ((static_cast<double>(k) / static_cast<double>(width)) - 0.5) * (-2.0) * kPiF64;
      double f = shBasis(l, m, theta, phi) * s;
      const float* p = row + k * 3;
      sumR = sumR + static_cast<double>(p[0]) * f;
      sumG = sumG + static_cast<double>(p[1]) * f;
      sumB = sumB + static_cast<double>(p[2]) * f;
    }
  }
  return Rgb{static_cast<float>(((sumR * 4.0) * kPiF64) / weight),
             static_cast<float>(((sumG * 4.0) * kPiF64) / weight),
             static_cast<float>(((sumB * 4.0) * kPiF64) / weight)};
}

bool EquirectMap::computeSh9(float* out, int32_t outputBytes) const {
  if (!checkShCoefficientBuffer(outputBytes)) return false;
  static const int32_t kOrders[9][2] = {{0, 0},  {1, -1}, {1, 0}, {1, 1}, {2, -2},
                                        {2, -1}, {2, 0},  {2, 1}, {2, 2}};
  ShAngles angles;
  const int64_t texels = static_cast<int64_t>(width) * height;
  if (width <= 0 || height <= 0 || !angles.allocate(width, height)) {
    for (int n = 0; n < 9; ++n) {
      Rgb c = projectSh(kOrders[n][0], kOrders[n][1]);
      out[3 * n] = c.r;
      out[3 * n + 1] = c.g;
      out[3 * n + 2] = c.b;
    }
    return true;
  }

  // The 27 channel sums are independent of one another; only each one's own
  // order matters. They are split into passes over the image, the passes on
  // different threads; small images make one pass on the calling thread.
  double sums[27];
  double weight = 0.0;
  // About three nanoseconds per texel for all the sums on one thread.
  const int workers = threadsForWork(static_cast<double>(texels) * 3e-3);
  // One run of coefficients per pass, the passes on different threads.
  const int groups = workers < 9 ? workers : 9;
  int firstOf[10];
  for (int g = 0; g <= groups; ++g) firstOf[g] = (9 * g) / groups;
  const bool lanes = shLanePassesEnabled();
  // One call does both the angle tables, in slices, and then the passes:
  // items are taken in increasing order, so every slice has been taken, by
  // a thread that is working on it, before any pass waits for the slices.
  // Threads that wake late find the slices done by the others.
  const int64_t slices = workers;
  alignas(64) std::atomic<int64_t> slicesDone{0};
  runItems(
      slices + groups, workers,
      [&](int64_t item) {
        if (item < slices) {
          angles.fill(width, height, item, slices);
          slicesDone.fetch_add(1, std::memory_order_release);
          return;
        }
        while (slicesDone.load(std::memory_order_acquire) != slices) pauseBriefly();
        const int64_t g = item - slices;
        const int first = firstOf[g];
        projectShPass(lanes, pixels, width, height, angles, first, firstOf[g + 1],
                      g == groups - 1, sums, &weight);
      },
      nullptr);
  for (int n = 0; n < 27; ++n) {
    out[n] = static_cast<float>(((sums[n] * 4.0) * kPiF64) / weight);
  }
  return true;
}

bool shToMatrices(const float* sh, float* out, int32_t outputBytes) {
  if (!checkShMatrixBuffer(outputBytes)) return false;
  for (int c = 0; c < 3; ++c) {
    auto coeff = [&](int n) { return static_cast<double>(sh[3 * n + c]); };
    float* m = out + 16 * c;
    m[0] = static_cast<float>(coeff(8) * K22 - coeff(6) * K20);
    m[1] = 0.0f;
    m[2] = 0.0f;
    m[3] = 0.0f;
    m[4] = static_cast<float>(coeff(4) * K21);
    m[5] = static_cast<float>(static_cast<double>(-sh[3 * 8 + c]) * K22 - coeff(6) * K20);
    m[6] = 0.0f;
    m[7] = 0.0f;
    m[8] = static_cast<float>(coeff(7) * K21);
    m[9] = static_cast<float>(coeff(5) * K21);
    m[10] = static_cast<float>(static_cast<double>(sh[3 * 6 + c] * 2.0f) * K20);
    m[11] = 0.0f;
    m[12] = static_cast<float>(coeff(1) * K1);
    m[13] = static_cast<float>(coeff(3) * K1);
    m[14] = static_cast<float>(coeff(2) * K1);
    m[15] = static_cast<float>(coeff(0) * K0);
  }
  return true;
}

namespace {

void renderShRadiancePlain(float* pixels, int32_t width, int32_t height, const float* matrices) {
  float* texel = pixels;
  for (int32_t i = 0; i < height; ++i) {
    float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    for (int32_t j = 0; j < width; ++j) {
      float phi = ((static_cast<float>(j) / static_cast<float>(width) - 0.5f) * 2.0f) * kPi;
      float s = std::sin(theta);
      float x = std::cos(phi) * s;
      float y = -(std::sin(phi) * s);
      float z = std::cos(theta);
      for (int c = 0; c < 3; ++c) {
        const float* m = matrices + 16 * c;
        float row[4];
        for (int r = 0; r < 4; ++r) {
          row[r] = ((x * m[4 * r] + y * m[4 * r + 1]) + z * m[4 * r + 2]) + m[4 * r + 3];
        }
        texel[c] = ((x * row[0] + y * row[1]) + z * row[2]) + row[3];
      }
      for (int c = 0; c < 3; ++c) {
        if (texel[c] < 0.0f) texel[c] = 0.0f;
      }
      texel += 3;
    }
  }
}

}  // namespace

void EquirectMap::renderShRadiance(const float* matrices) {
  if (width <= 0 || height <= 0) return;
  // phi and its sine and cosine depend only on the column, theta's only on
  // the row: compute them once, with the functions the texel loop uses.
  std::unique_ptr<float[]> cosPhi(new (std::nothrow) float[width]);
  std::unique_ptr<float[]> sinPhi(new (std::nothrow) float[width]);
  if (!cosPhi || !sinPhi) {
    renderShRadiancePlain(pixels, width, height, matrices);
    return;
  }
  const RenderShRow renderRow = selectRenderShRow();
  // The image is read back only by the caller, later: when it is larger than
  // the caches would keep, its texels go straight to memory.
  const bool stream = static_cast<int64_t>(width) * height * 12 >= (int64_t{4} << 20);
  const int64_t texels = static_cast<int64_t>(width) * height;
  // About four nanoseconds per texel on one thread.
  const int threads = threadsForWork(static_cast<double>(texels) * 4e-3);
  // The column tables in slices, then the rows, in one call: every slice has
  // been taken, by a thread working on it, before a row waits for them.
  const int64_t slices = threads;
  alignas(64) std::atomic<int64_t> slicesDone{0};
  runItems(slices + height, threads, [&](int64_t item) {
    if (item < slices) {
      for (int32_t j = static_cast<int32_t>(width * item / slices);
           j < static_cast<int32_t>(width * (item + 1) / slices); ++j) {
        float phi = ((static_cast<float>(j) / static_cast<float>(width) - 0.5f) * 2.0f) * kPi;
        cosPhi[j] = std::cos(phi);
        sinPhi[j] = std::sin(phi);
      }
      slicesDone.fetch_add(1, std::memory_order_release);
      return;
    }
    while (slicesDone.load(std::memory_order_acquire) != slices) pauseBriefly();
    const int64_t i = item - slices;
    float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    renderRow(matrices, std::sin(theta), std::cos(theta), cosPhi.get(), sinPhi.get(), width,
              pixels + i * width * 3, stream);
  }, nullptr);
}

void calcSh9(float* image, int32_t width, int32_t height, int32_t imageBytes, float* coefficients,
             int32_t coefficientBytes, float* matrices, int32_t matrixBytes) {
  if (!checkShCoefficientBuffer(coefficientBytes)) return;
  if (!checkImageSize(width, height)) return;
  const int64_t touched = touchedImageBytes(width, height);
  if (!checkImageBuffer(imageBytes, touched)) return;
  // Shared buffers would have the projection read its own coefficients and
  // the re-rendering read cleared matrices: refuse them.
  struct {
    int index;
    const void* data;
    int64_t bytes;
  } buffers[3] = {{0, image, touched},
                  {3, coefficients, kSh9Bytes},
                  {4, matrices, matrixBytes < kShMatricesBytes ? 0 : kShMatricesBytes}};
  for (int a = 0; a < 3; ++a) {
    for (int b = a + 1; b < 3; ++b) {
      if (buffersOverlap(buffers[a].data, buffers[a].bytes, buffers[b].data, buffers[b].bytes)) {
        printLine("param %d error: same buffer as param %d\n", buffers[b].index,
                  buffers[a].index);
        return;
      }
    }
  }

  EquirectMap map(image, width, height);
  map.computeSh9(coefficients, coefficientBytes);
  if (!shToMatrices(coefficients, matrices, matrixBytes)) return;
  // The re-rendering writes every texel of the image, so clearing it first
  // would change no byte.
  map.renderShRadiance(matrices);
}

}  // namespace ibl
