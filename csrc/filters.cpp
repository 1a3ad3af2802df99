#include "filters.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "diffuse_rows.h"
#include "output.h"
#include "parallel.h"
#include "simd_choice.h"
#include "sizes.h"
#include "specular.h"
#include "work_split.h"

namespace ibl {

float ggxAlpha = 0.0f;
float ggxAlpha2 = 0.0f;

namespace {

void printRowProgress(int32_t y, int32_t height) {
  float percent = static_cast<float>(y) * 100.0f / static_cast<float>(height);
  printLine("y=%d %f%%\n", y, static_cast<double>(percent));
}

bool checkOutputBuffer(int32_t outputBytes, int32_t need) {
  if (outputBytes < need) {
    printLine("out buffer size [%d] too small! should %d \n", outputBytes, need);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- specular

Vec3 importanceSampleGgx(float xi1, float xi2, Vec3 n) {
  float phi = kTwoPi * xi1;
  float cosTheta = std::sqrt((1.0f - xi2) / ((ggxAlpha2 - 1.0f) * xi2 + 1.0f));
  float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
  Vec3 h{std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta};

  const TangentFrame frame = tangentFrame(n);
  const Vec3 t = frame.t;
  const Vec3 b = frame.b;
  return Vec3{(t.x * h.x + b.x * h.y) + n.x * h.z, (t.y * h.x + b.y * h.y) + n.y * h.z,
              (t.z * h.x + b.z * h.y) + n.z * h.z};
}

Rgb integrateSpecular(Vec3 n, EnvSource& source) {
  const Vec3 v = n;
  float accR = 0.0f, accG = 0.0f, accB = 0.0f, total = 0.0f;
  for (int32_t i = 0; i < kGgxSampleCount; ++i) {
    float xi1 = static_cast<float>(i) * 0x1p-10f;
    float xi2 = static_cast<float>(reverseBits(static_cast<uint32_t>(i))) * 0x1p-32f;
    Vec3 h = importanceSampleGgx(xi1, xi2, n);
    float d = ((h.y * v.y + h.x * v.x) + h.z * v.z) * 2.0f;
    Vec3 l{h.x * d - v.x, h.y * d - v.y, h.z * d - v.z};
    float nDotL = (n.y * l.y + n.x * l.x) + n.z * l.z;
    float w = nDotL < 0.0f ? 0.0f : nDotL;
    Rgb rad = source.sampleDirection(l.x, l.y, l.z);
    accR = accR + rad.r * w;
    accG = accG + rad.g * w;
    accB = accB + rad.b * w;
    total = total + w;
  }
  return Rgb{accR / total, accG / total, accB / total};
}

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
  bool parallel = width > 0 && height > 0 &&
                  !rangesOverlap(input, output, imageByteCount(width, height)) &&
                  prefilterParallel(input, width, height, output);
  if (!parallel) prefilterSequential(input, width, height, output);
  printLine("complete!\n");
}

// ---------------------------------------------------------------- diffuse

bool EquirectMap::diffuseAt(int32_t x, int32_t y, Rgb& result, float scale) {
  if (!ensureDirectionTable()) return false;
  const Vec3 n = directionTable[static_cast<int64_t>(y) * width + x];
  result = diffuseTexel(n, pixels, directionTable, width, height, scale,
                        [&](int32_t i) { return diffuseRowWeight(i, height); });
  return true;
}

namespace {

bool spansOverlap(const void* a, int64_t aBytes, const void* b, int64_t bBytes) {
  if (aBytes <= 0 || bBytes <= 0) return false;
  const char* pa = static_cast<const char*>(a);
  const char* pb = static_cast<const char*>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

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
  if (bytes == 0 || spansOverlap(input, bytes, output, bytes)) {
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
  forRows(items, threads, work, announce);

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

// ---------------------------------------------------------------- levels

void reduceLevel(const float* input, int32_t width, int32_t height, float* output,
                 int32_t outputBytes, int32_t inputBytes) {
  if (width > 1 && width % 2 != 0) {
    printLine("width [%d] eror\n", width);
    return;
  }
  if (height > 1 && height % 2 != 0) {
    printLine("height [%d] error\n", height);
    return;
  }
  if (!checkImageSize(width, height)) return;

  enum { kSingle, kLine, kGrid } shape;
  if (width == 1 && height == 1) {
    shape = kSingle;
  } else if (width == 1 || height == 1) {
    shape = kLine;
  } else {
    shape = kGrid;
  }
  int32_t pairs = wrappedProduct(width, height, 1) / 2;
  int32_t required = shape == kSingle  ? 12
                     : shape == kLine ? wrappedProduct(pairs, 12, 1)
                                      : wrappedProduct(width, height, 3);
  if (outputBytes < required) {
    printLine("out buffer size [%d] too small, should:%d\n", outputBytes, required);
    return;
  }
  int32_t outWidth = width / 2;
  int32_t outHeight = height / 2;
  int64_t readBytes = shape == kSingle ? 12
                      : shape == kLine ? (pairs > 0 ? static_cast<int64_t>(pairs) * 24 : 0)
                      : (outWidth > 0 && outHeight > 0 ? imageByteCount(width, height) : 0);
  if (!checkImageBuffer(inputBytes, readBytes)) return;

  // Every output texel lands at or before the input texels still to be read,
  // so these orders also reduce in place. Distinct buffers can take rows (or
  // runs of pairs) in any order, so large ones are spread over threads.
  // Texels actually written: none when a dimension is below 1, whose
  // product could also leave int64 once multiplied by 12.
  const int64_t outTexels = shape == kSingle ? 1
                            : shape == kLine ? (pairs > 0 ? pairs : 0)
                            : (outWidth > 0 && outHeight > 0
                                   ? static_cast<int64_t>(outWidth) * outHeight
                                   : 0);
  const bool distinct = !spansOverlap(input, readBytes, output, outTexels * 12);
  // About five nanoseconds per output texel on one thread.
  const int threads = distinct ? threadsForWork(static_cast<double>(outTexels) * 5e-3) : 1;
  if (shape == kSingle) {
    output[0] = input[0];
    output[1] = input[1];
    output[2] = input[2];
  } else if (shape == kLine) {
    constexpr int32_t kPairsPerItem = 8192;
    const int64_t items = (static_cast<int64_t>(pairs) + kPairsPerItem - 1) / kPairsPerItem;
    forRows(
        items, threads,
        [&](int64_t item) {
          const int64_t next = (item + 1) * kPairsPerItem;
          const int64_t end = next < pairs ? next : pairs;
          for (int64_t k = item * kPairsPerItem; k < end; ++k) {
            const float* a = input + k * 6;
            float* o = output + k * 3;
            for (int c = 0; c < 3; ++c) o[c] = (a[c] + a[c + 3]) * 0.5f;
          }
        });
  } else {
    // No output column: no row to visit, and no row pointer to form.
    forRows(
        outWidth > 0 ? outHeight : 0, threads,
        [&](int64_t i) {
          const float* top = input + (2 * i) * width * 3;
          const float* bottom = top + static_cast<int64_t>(width) * 3;
          float* o = output + i * outWidth * 3;
          for (int32_t j = 0; j < outWidth; ++j) {
            const float* tl = top + j * 6;
            const float* bl = bottom + j * 6;
            for (int c = 0; c < 3; ++c) {
              o[j * 3 + c] = (((tl[c] + tl[c + 3]) + bl[c]) + bl[c + 3]) * 0.25f;
            }
          }
        });
  }
}

// ---------------------------------------------------------------- cube faces

int32_t cubeFaceSizeForBytes(int32_t outputBytes) {
  if (outputBytes % 12 != 0) {
    printLine("out buffer size error：%d, 应该是12的倍数把最起码。\n", outputBytes);
    return 0;
  }
  int32_t texels = outputBytes / 12;
  for (int32_t size = 8; size <= 1024; size *= 2) {
    if (texels == size * size) return size;
  }
  printLine("cubmap的宽度不能超过1024，不能小于8,要求的是 %d\n",
            static_cast<int32_t>(std::sqrt(static_cast<double>(texels))));
  return 0;
}

namespace {

// The unit direction of texel (i, j) of a face: the face-plane point,
// normalised.
inline Vec3 cubeFaceDirection(int32_t face, float b, int32_t i, int32_t j) {
  const float fi = static_cast<float>(i);
  const float fj = static_cast<float>(j);
  float x, y, z;
  switch (face) {
    case 0: x = b; y = b - fi; z = fj - b; break;
    case 1: x = b - fj; y = b - fi; z = b; break;
    case 2: x = -b; y = b - fi; z = b - fj; break;
    case 3: x = fj - b; y = b - fi; z = -b; break;
    case 4: x = fi - b; y = b; z = fj - b; break;
    default: x = b - fi; y = -b; z = fj - b; break;
  }
  float l = std::sqrt((x * x + y * y) + z * z);
  if (static_cast<double>(l) < 1e-6) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3{x / l, y / l, z / l};
}

// cubeFaceDirection for a whole row of one face, in a loop without branches
// so that it runs across vector lanes.
template <int kFace>
void faceRowDirections(float b, int32_t i, int32_t count, float* nx, float* ny, float* nz) {
  const float fi = static_cast<float>(i);
  for (int32_t j = 0; j < count; ++j) {
    const float fj = static_cast<float>(j);
    float x, y, z;
    if (kFace == 0) { x = b; y = b - fi; z = fj - b; }
    if (kFace == 1) { x = b - fj; y = b - fi; z = b; }
    if (kFace == 2) { x = -b; y = b - fi; z = b - fj; }
    if (kFace == 3) { x = fj - b; y = b - fi; z = -b; }
    if (kFace == 4) { x = fi - b; y = b; z = fj - b; }
    if (kFace == 5) { x = b - fi; y = -b; z = fj - b; }
    const float l = std::sqrt((x * x + y * y) + z * z);
    const bool tiny = static_cast<double>(l) < 1e-6;
    const float qx = x / l, qy = y / l, qz = z / l;
    nx[j] = tiny ? 0.0f : qx;
    ny[j] = tiny ? 0.0f : qy;
    nz[j] = tiny ? 0.0f : qz;
  }
}

inline uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

constexpr int32_t kMaxFaceSize = 1024;


// Rows i and mirror (mirror < 0: none) of a face, texel for texel what
// sampleDirection gives at each direction. A face is symmetric under
// j -> faceSize - j and i -> faceSize - i, so many texels share the exact
// arc-cosine or arc-tangent argument of a texel already done: the lookup
// coordinate is then reused, since the same function of the same bits gives
// the same result. Arguments are compared bit for bit; nothing else is
// assumed of the symmetry.
// With `lanes`, the arc cosines and arc tangents of whole rows come from the
// vector lanes of the specular code, which give the C library's results bit
// for bit (checked against the library in use before they are trusted).
void renderCubeRows(EquirectMap& map, int32_t face, int32_t faceSize, float b, int32_t i,
                    int32_t mirror, bool lanes, VectorPath path, Rgb* out) {
  // Directions first, then the arc cosines, then the arc tangents, then the
  // lookups: loops of independent work that the processor can overlap.
  float nx[2][kMaxFaceSize], ny[2][kMaxFaceSize], nz[2][kMaxFaceSize];
  float us[2][kMaxFaceSize], vs[2][kMaxFaceSize];
  const int rows = mirror < 0 ? 1 : 2;
  for (int r = 0; r < rows; ++r) {
    const int32_t row = r == 0 ? i : mirror;
    switch (face) {
      case 0: faceRowDirections<0>(b, row, faceSize, nx[r], ny[r], nz[r]); break;
      case 1: faceRowDirections<1>(b, row, faceSize, nx[r], ny[r], nz[r]); break;
      case 2: faceRowDirections<2>(b, row, faceSize, nx[r], ny[r], nz[r]); break;
      case 3: faceRowDirections<3>(b, row, faceSize, nx[r], ny[r], nz[r]); break;
      case 4: faceRowDirections<4>(b, row, faceSize, nx[r], ny[r], nz[r]); break;
      default: faceRowDirections<5>(b, row, faceSize, nx[r], ny[r], nz[r]); break;
    }
  }
  if (lanes) {
    float poleY[kMaxFaceSize], angle[kMaxFaceSize];
    bool done = true;
    for (int r = 0; r < rows && done; ++r) {
      for (int32_t j = 0; j < faceSize; ++j) poleY[j] = clampToPole(ny[r][j]);
      done = acosOnPath(path, poleY, angle, faceSize);
      for (int32_t j = 0; done && j < faceSize; ++j) vs[r][j] = angle[j] / kPi;
      done = done && atan2OnPath(path, nz[r], nx[r], angle, faceSize);
      for (int32_t j = 0; done && j < faceSize; ++j) us[r][j] = angle[j] / kTwoPi + 0.5f;
    }
    if (done) {
      for (int r = 0; r < rows; ++r) {
        Rgb* dst = out + static_cast<int64_t>(r == 0 ? i : mirror) * faceSize;
        for (int32_t j = 0; j < faceSize; ++j) dst[j] = map.sampleBilinear(us[r][j], vs[r][j]);
      }
      return;
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int32_t j = 0; j < faceSize; ++j) {
      const int32_t partner = faceSize - j;
      const uint32_t y = floatBits(ny[r][j]);
      if (r == 1 && floatBits(ny[0][j]) == y) {
        vs[r][j] = vs[0][j];
      } else if (partner < j && floatBits(ny[r][partner]) == y) {
        vs[r][j] = vs[r][partner];
      } else {
        vs[r][j] = std::acos(clampToPole(ny[r][j])) / kPi;
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int32_t j = 0; j < faceSize; ++j) {
      if (r == 1 && floatBits(nz[0][j]) == floatBits(nz[1][j]) &&
          floatBits(nx[0][j]) == floatBits(nx[1][j])) {
        us[r][j] = us[0][j];
      } else {
        us[r][j] = std::atan2(nz[r][j], nx[r][j]) / kTwoPi + 0.5f;
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    Rgb* dst = out + static_cast<int64_t>(r == 0 ? i : mirror) * faceSize;
    for (int32_t j = 0; j < faceSize; ++j) dst[j] = map.sampleBilinear(us[r][j], vs[r][j]);
  }
}

}  // namespace

void EquirectMap::renderCubeFace(int32_t face, int32_t faceSize, Rgb* out, int32_t outLength) {
  if (outLength < 3 * faceSize * faceSize) {
    printLine("[c++ err] buffer too small %d need %d\n", outLength, 3 * faceSize * faceSize);
    return;
  }
  const float b = static_cast<float>(faceSize) * 0.5f;
  if (face < 0 || face > 5) {
    printLine("not implement!\n");
    return;
  }
  const int64_t faceBytes = static_cast<int64_t>(faceSize) * faceSize * 12;
  const bool distinct = !spansOverlap(pixels, touchedImageBytes(width, height), out, faceBytes);
  if (!distinct || faceSize > kMaxFaceSize || faceSize % 2 != 0) {
    // The face overwrites the source (or has no mirror pairs of rows):
    // texels in their plain order.
    for (int32_t i = 0; i < faceSize; ++i) {
      for (int32_t j = 0; j < faceSize; ++j) {
        const Vec3 n = cubeFaceDirection(face, b, i, j);
        out[i * faceSize + j] = EquirectMap::sampleDirection(n.x, n.y, n.z);
      }
    }
    return;
  }
  // Item 0 is row 0, item p (0 < p < faceSize/2) rows p and faceSize - p,
  // item faceSize/2 the middle row. Items are independent, so they go to
  // threads; small faces stay on the calling thread.
  const int32_t half = faceSize / 2;
  // About forty to seventy nanoseconds per texel on one thread, more when
  // the face samples the source sparsely.
  const double micros = static_cast<double>(faceSize) * faceSize * 6e-2;
  // The lane arc cosine and arc tangent pay for their one-time check against
  // the library only on faces of some size.
  const bool lanes = faceSize >= 64 && vectorMathMatchesLibrary();
  const VectorPath path = avx2Enabled() ? VectorPath::kAvx2 : VectorPath::kPortable;
  forRows(half + 1, threadsForWork(micros), [&](int64_t item) {
    const int32_t i = static_cast<int32_t>(item);
    const int32_t mirror = (i > 0 && i < half) ? faceSize - i : -1;
    renderCubeRows(*this, face, faceSize, b, i, mirror, lanes, path, out);
  });
}

void extractCubeFace(const float* input, int32_t width, int32_t height, int32_t face,
                     float* output, int32_t outputBytes, int32_t inputBytes) {
  int32_t faceSize = cubeFaceSizeForBytes(outputBytes);
  if (faceSize == 0) return;
  // A face samples the whole source, so it needs at least one texel of it.
  if (face >= 0 && face <= 5) {
    if (width < 1 || height < 1) {
      printLine("source size [%d x %d] error! width and height must be at least 1\n", width,
                height);
      return;
    }
    if (!checkImageSize(width, height)) return;
    if (!checkImageBuffer(inputBytes, imageByteCount(width, height))) return;
  }
  EquirectMap map(const_cast<float*>(input), width, height);
  map.renderCubeFace(face, faceSize, reinterpret_cast<Rgb*>(output), outputBytes);
}

}  // namespace ibl
