/*
 * Filters an equirectangular image on the CPU: GGX specular, diffuse convolution, halving, and
 * cube face extraction. The entry points check sizes and buffer lengths first and return without
 * writing when a check fails. Specular, diffuse and cube faces then wrap the input in an
 * EquirectMap; specular and cube faces look it up by direction, while diffuse sums over its texels
 * with the direction table. Halving works on the raw floats. Specular also passes its roughness to
 * the sampler through file-level variables, which must be set before the first sample.
 */
#include "filters.h"

#include <cmath>

#include "core/output.h"
#include "core/sizes.h"

namespace ibl::reference {

// Set by prefilterSpecular for a whole run; importanceSampleGgx reads the squared value. They are
// not per call, so runs with different roughness must not overlap.
float ggxAlpha = 0.0f;
float ggxAlpha2 = 0.0f;

// ---------------------------------------------------------------- specular

Vec3 importanceSampleGgx(float xi1, float xi2, Vec3 n) {
  float phi = kTwoPi * xi1;
  // Inverts the GGX distribution. Roughness 0 makes the quotient 1, so h equals n and the filter
  // is a mirror lookup. Roughness 0.5 gives ggxAlpha2 = 0.0625, and xi2 = 0.5 then yields a cosine
  // of about 0.97.
  float cosTheta = std::sqrt((1.0f - xi2) / ((ggxAlpha2 - 1.0f) * xi2 + 1.0f));
  float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
  Vec3 h{std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta};

  // The helper axis changes when n is nearly along z, because the cross product below would
  // otherwise shrink towards zero and leave no usable tangent.
  Vec3 up = std::fabs(n.z) < 0.9999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  Vec3 t{up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x};
  float len = std::sqrt((t.y * t.y + t.x * t.x) + t.z * t.z);
  if (static_cast<double>(len) < 1e-6) {
    t = Vec3{0.0f, 0.0f, 0.0f};
  } else {
    t = Vec3{t.x / len, t.y / len, t.z / len};
  }
  Vec3 b{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
  // Rotates h from the local frame, whose z axis is the normal, into the frame of t, b and n.
  return Vec3{(t.x * h.x + b.x * h.y) + n.x * h.z, (t.y * h.x + b.y * h.y) + n.y * h.z,
              (t.z * h.x + b.z * h.y) + n.z * h.z};
}

Rgb integrateSpecular(Vec3 n, EnvSource& source) {
  // The view direction is taken as the normal, so the result depends on one direction and fits in
  // a single map.
  const Vec3 v = n;
  float accR = 0.0f, accG = 0.0f, accB = 0.0f, total = 0.0f;
  for (int32_t i = 0; i < kGgxSampleCount; ++i) {
    float xi1 = static_cast<float>(i) * 0x1p-10f;
    // Reversing the bits spreads the second coordinate evenly: i = 1, 2, 3 give 0.5, 0.25, 0.75.
    float xi2 = static_cast<float>(reverseBits(static_cast<uint32_t>(i))) * 0x1p-32f;
    Vec3 h = importanceSampleGgx(xi1, xi2, n);
    float d = ((h.y * v.y + h.x * v.x) + h.z * v.z) * 2.0f;
    // Reflects v about h, as 2 (h . v) h - v.
    Vec3 l{h.x * d - v.x, h.y * d - v.y, h.z * d - v.z};
    float nDotL = (n.y * l.y + n.x * l.x) + n.z * l.z;
    // Samples below the horizon get weight 0, so they add to neither the colour nor the total.
    float w = nDotL < 0.0f ? 0.0f : nDotL;
    Rgb rad = source.sampleDirection(l.x, l.y, l.z);
    accR = accR + rad.r * w;
    accG = accG + rad.g * w;
    accB = accB + rad.b * w;
    total = total + w;
  }
  // Sample 0 has xi2 = 0, so with a finite ggxAlpha2 both h and l fall on n and its weight is
  // about 1. That keeps the divisor above zero.
  return Rgb{accR / total, accG / total, accB / total};
}

void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness,
                       float* output, int32_t outputBytes, int32_t inputBytes) {
  if (!checkImageSize(width, height)) return;
  if (!checkOutputBuffer(outputBytes, wrappedProduct(width, height, 12))) return;
  if (!checkImageBuffer(inputBytes, touchedImageBytes(width, height))) return;

  ggxAlpha = roughness * roughness;
  ggxAlpha2 = ggxAlpha * ggxAlpha;
  // The input may be the output buffer itself: texels already written then
  // serve as input for the ones after them.
  EquirectMap map(const_cast<float*>(input), width, height);
  float invH = 1.0f / static_cast<float>(height);
  float invW = 1.0f / static_cast<float>(width);
  // Rows and columns advance by repeated addition, so the angles can differ in their last bits
  // from those of the direction table. Replacing the sums with products can change the output.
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
  printLine("complete!\n");
}

// ---------------------------------------------------------------- diffuse

bool EquirectMap::diffuseAt(int32_t x, int32_t y, Rgb& result, float scale) {
  if (!ensureDirectionTable()) return false;
  // The output grid is the input grid, so the table serves both as the normal here and as the
  // light directions below.
  const Vec3 n = directionTable[static_cast<int64_t>(y) * width + x];
  result = Rgb{0.0f, 0.0f, 0.0f};
  double sumR = 0.0, sumG = 0.0, sumB = 0.0;
  float weight = 0.0f;
  for (int32_t i = 0; i < height; ++i) {
    float theta = (static_cast<float>(i) * kPi) / static_cast<float>(height);
    // Texels crowd together towards the poles, so each row counts by the sine of its angle; row 0
    // counts for nothing.
    double s = std::fabs(std::sin(static_cast<double>(theta)));
    int64_t k = static_cast<int64_t>(i) * width;
    for (int32_t j = 0; j < width; ++j, ++k) {
      const Vec3 l = directionTable[k];
      const float* p = pixels + k * 3;
      float d = (n.x * l.x + n.y * l.y) + n.z * l.z;
      // Keeps the hemisphere around n. A NaN cosine fails the test and is left out.
      if (d > 0.0f) {
        sumR += (static_cast<double>(p[0]) * d) * s;
        sumG += (static_cast<double>(p[1]) * d) * s;
        sumB += (static_cast<double>(p[2]) * d) * s;
        // The weight leaves out the cosine, so it measures the covered solid angle and not the
        // cosine-weighted sum.
        weight = static_cast<float>(static_cast<double>(weight) + s);
      }
    }
  }
  // Scales the weight so that a full hemisphere counts as 2 pi. With constant radiance 1 the mean
  // cosine is about 0.5, and 0.5 * 2 pi / pi gives about 1 before scale.
  float norm = static_cast<float>(static_cast<double>(weight) / 6.2831854820251465);
  result.r = static_cast<float>(sumR / norm / 3.1415927410125732) * scale;
  result.g = static_cast<float>(sumG / norm / 3.1415927410125732) * scale;
  result.b = static_cast<float>(sumB / norm / 3.1415927410125732) * scale;
  return true;
}

void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output,
                     int32_t outputBytes, float scale, int32_t inputBytes) {
  if (!checkImageSize(width, height)) return;
  if (!checkOutputBuffer(outputBytes, wrappedProduct(width, height, 12))) return;
  if (!checkImageBuffer(inputBytes, touchedImageBytes(width, height))) return;

  EquirectMap map(const_cast<float*>(input), width, height);
  float maxR = 0.0f, maxG = 0.0f, maxB = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    printRowProgress(y, height);
    for (int32_t x = 0; x < width; ++x) {
      Rgb result;
      // The table is built for the first texel and reused afterwards, so this can fail only before
      // anything has been written.
      if (!map.diffuseAt(x, y, result, scale)) {
        printLine("direction table of %lld bytes could not be allocated\n",
                  static_cast<long long>(imageByteCount(width, height)));
        return;
      }
      float* texel = output + (static_cast<int64_t>(y) * width + x) * 3;
      texel[0] = result.r;
      texel[1] = result.g;
      texel[2] = result.b;
      // The maxima start at 0 and serve the closing message alone; negative and NaN results do not
      // show in them.
      if (result.r > maxR) maxR = result.r;
      if (result.g > maxG) maxG = result.g;
      if (result.b > maxB) maxB = result.b;
    }
  }
  printLine("complete! max={%f,%f,%f}\n", static_cast<double>(maxR), static_cast<double>(maxG),
            static_cast<double>(maxB));
}

// ---------------------------------------------------------------- levels

void reduceLevel(const float* input, int32_t width, int32_t height, float* output,
                 int32_t outputBytes, int32_t inputBytes) {
  // A side of 1 is let through because a single row or column is halved along its other side; 5 x
  // 4 is refused.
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
  // Used for the line shape: 1 x 8 makes 4 pairs, which need 48 output bytes and 96 input bytes.
  int32_t pairs = wrappedProduct(width, height, 1) / 2;
  // For a grid, a quarter of the texels at 12 bytes each is 3 bytes per input texel: 4 x 4 needs
  // 48.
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
  // so these orders also reduce in place.
  if (shape == kSingle) {
    output[0] = input[0];
    output[1] = input[1];
    output[2] = input[2];
  } else if (shape == kLine) {
    // Texels of a row and of a column are both contiguous here, so one loop serves both shapes.
    for (int32_t k = 0; k < pairs; ++k) {
      const float* a = input + static_cast<int64_t>(k) * 6;
      float* o = output + static_cast<int64_t>(k) * 3;
      for (int c = 0; c < 3; ++c) o[c] = (a[c] + a[c + 3]) * 0.5f;
    }
  } else {
    // No output column: no row to visit, and no row pointer to form.
    for (int32_t i = 0; outWidth > 0 && i < outHeight; ++i) {
      const float* top = input + static_cast<int64_t>(2 * i) * width * 3;
      const float* bottom = top + static_cast<int64_t>(width) * 3;
      float* o = output + static_cast<int64_t>(i) * outWidth * 3;
      for (int32_t j = 0; j < outWidth; ++j) {
        const float* tl = top + j * 6;
        const float* bl = bottom + j * 6;
        for (int c = 0; c < 3; ++c) {
          // A plain mean of the 2 x 2 block, without solid-angle weights: 1, 2, 3 and 6 give 3.
          o[j * 3 + c] = (((tl[c] + tl[c + 3]) + bl[c]) + bl[c + 3]) * 0.25f;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- cube faces

void EquirectMap::renderCubeFace(int32_t face, int32_t faceSize, Rgb* out, int32_t outLength) {
  if (outLength < 3 * faceSize * faceSize) {
    printLine("[c++ err] buffer too small %d need %d\n", outLength, 3 * faceSize * faceSize);
    return;
  }
  // Half the face size is also the distance to the face plane. With size 4, fj - b runs through
  // -2, -1, 0, 1, so samples include one edge of the face but not the opposite one.
  const float b = static_cast<float>(faceSize) * 0.5f;
  if (face < 0 || face > 5) {
    printLine("not implement!\n");
    return;
  }
  for (int32_t i = 0; i < faceSize; ++i) {
    const float fi = static_cast<float>(i);
    for (int32_t j = 0; j < faceSize; ++j) {
      const float fj = static_cast<float>(j);
      float x, y, z;
      // Faces 0 to 5 look along +X, +Z, -X, -Z, +Y and -Y.
      switch (face) {
        case 0: x = b; y = b - fi; z = fj - b; break;
        case 1: x = b - fj; y = b - fi; z = b; break;
        case 2: x = -b; y = b - fi; z = b - fj; break;
        case 3: x = fj - b; y = b - fi; z = -b; break;
        case 4: x = fi - b; y = b; z = fj - b; break;
        default: x = b - fi; y = -b; z = fj - b; break;
      }
      float l = std::sqrt((x * x + y * y) + z * z);
      if (static_cast<double>(l) < 1e-6) {
        x = y = z = 0.0f;
      } else {
        x = x / l;
        y = y / l;
        z = z / l;
      }
      out[i * faceSize + j] = EquirectMap::sampleDirection(x, y, z);
    }
  }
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

}  // namespace ibl::reference
