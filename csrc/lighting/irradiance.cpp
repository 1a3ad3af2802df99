// Irradiance over pi by a cosine convolution: every output texel sums
// max(0, n.l) L(l) dl / pi over all texels of one small pyramid level,
// fine enough that a sun lands where it is and small enough to be quick.
#include <memory>
#include <new>
#include <vector>

#include "geometry.h"
#include "job.h"

namespace ibl::lighting {

int irradianceSourceLevel(const RadiancePyramid& src) {
  int k = 0;
  while (k + 1 < src.levelCount()) {
    const ImageView level = src.level(k);
    if (static_cast<int64_t>(level.width) * level.height <= kIrradianceSourceTexels) break;
    ++k;
  }
  return k;
}

namespace {

constexpr int kLanes = 8;

// The source level as directions and radiance times solid angle over pi,
// in structure-of-arrays form, padded to whole lanes with zero radiance.
struct CosineSource {
  std::vector<float> x, y, z, r, g, b;
  int64_t count = 0;
};

CosineSource cosineSource(const ImageView& level) {
  CosineSource s;
  const int64_t n = static_cast<int64_t>(level.width) * level.height;
  s.count = (n + kLanes - 1) / kLanes * kLanes;
  for (auto* v : {&s.x, &s.y, &s.z, &s.r, &s.g, &s.b}) v->assign(static_cast<size_t>(s.count), 0.0f);
  for (int64_t i = 0; i < level.height; ++i) {
    const double weight = rowSolidAngle(i, level.width, level.height) / kPi;
    for (int64_t j = 0; j < level.width; ++j) {
      const int64_t k = i * level.width + j;
      const Vec3 d = texelDirection(i, j, level.width, level.height);
      s.x[k] = static_cast<float>(d.x);
      s.y[k] = static_cast<float>(d.y);
      s.z[k] = static_cast<float>(d.z);
      s.r[k] = static_cast<float>(weight * level.rgb[3 * k + 0]);
      s.g[k] = static_cast<float>(weight * level.rgb[3 * k + 1]);
      s.b[k] = static_cast<float>(weight * level.rgb[3 * k + 2]);
    }
  }
  return s;
}

// Sum over the source of max(0, n.l) L dl / pi, in lanes the compiler can
// keep in vector registers; the lanes are added in a fixed order.
void cosineSum(const CosineSource& s, Vec3 n, float out[3]) {
  const float nx = static_cast<float>(n.x), ny = static_cast<float>(n.y), nz = static_cast<float>(n.z);
  float ar[kLanes] = {}, ag[kLanes] = {}, ab[kLanes] = {};
  const float *x = s.x.data(), *y = s.y.data(), *z = s.z.data();
  const float *r = s.r.data(), *g = s.g.data(), *b = s.b.data();
  for (int64_t k = 0; k < s.count; k += kLanes) {
    for (int l = 0; l < kLanes; ++l) {
      float c = nx * x[k + l] + ny * y[k + l] + nz * z[k + l];
      c = c > 0.0f ? c : 0.0f;
      ar[l] += c * r[k + l];
      ag[l] += c * g[k + l];
      ab[l] += c * b[k + l];
    }
  }
  double sr = 0.0, sg = 0.0, sb = 0.0;
  for (int l = 0; l < kLanes; ++l) {
    sr += ar[l];
    sg += ag[l];
    sb += ab[l];
  }
  out[0] = static_cast<float>(sr);
  out[1] = static_cast<float>(sg);
  out[2] = static_cast<float>(sb);
}

}  // namespace

Status irradiance(const RadiancePyramid& src, ImageSpan dst, Control& control) {
  Job job(control, dst.height);
  try {
    const CosineSource source = cosineSource(src.level(irradianceSourceLevel(src)));
    return job.run(dst.height, [&](int64_t i) {
      float* out = dst.rgb + 3 * static_cast<int64_t>(dst.width) * i;
      for (int64_t j = 0; j < dst.width; ++j) cosineSum(source, texelDirection(i, j, dst.width, dst.height), out + 3 * j);
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

Status irradianceCube(const RadiancePyramid& src, int32_t faceSize, float* faces, Control& control) {
  const int64_t n = faceSize;
  Job job(control, 6 * n);
  try {
    const CosineSource source = cosineSource(src.level(irradianceSourceLevel(src)));
    return job.run(6 * n, [&](int64_t item) {
      const int face = static_cast<int>(item / n);
      const int64_t r = item % n;
      float* out = faces + 3 * n * item;
      for (int64_t c = 0; c < n; ++c) cosineSum(source, cubeTexelDirection(face, r, c, n), out + 3 * c);
    });
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace ibl::lighting
