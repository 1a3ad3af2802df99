#include "core/latlong_ibl.h"

#include <cmath>
#include <cstring>

#include "core/envmap.h"
#include "core/output.h"
#include "core/overlap.h"
#include "core/sizes.h"
#include "kernels/lane_arrays.h"
#include "runtime/parallel.h"
#include "runtime/simd.h"

namespace ibl {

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

inline uint32_t bitsOfFloat(float f) {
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
// lane math of the kernels, which gives the C library's results bit for bit
// (checked against the library in use before it is trusted).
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
      const uint32_t y = bitsOfFloat(ny[r][j]);
      if (r == 1 && bitsOfFloat(ny[0][j]) == y) {
        vs[r][j] = vs[0][j];
      } else if (partner < j && bitsOfFloat(ny[r][partner]) == y) {
        vs[r][j] = vs[r][partner];
      } else {
        vs[r][j] = std::acos(clampToPole(ny[r][j])) / kPi;
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int32_t j = 0; j < faceSize; ++j) {
      if (r == 1 && bitsOfFloat(nz[0][j]) == bitsOfFloat(nz[1][j]) &&
          bitsOfFloat(nx[0][j]) == bitsOfFloat(nx[1][j])) {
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
  const bool distinct = !buffersOverlap(pixels, touchedImageBytes(width, height), out, faceBytes);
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
  runItems(
      half + 1, threadsForWork(micros),
      [&](int64_t item) {
        const int32_t i = static_cast<int32_t>(item);
        const int32_t mirror = (i > 0 && i < half) ? faceSize - i : -1;
        renderCubeRows(*this, face, faceSize, b, i, mirror, lanes, path, out);
      },
      nullptr);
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
