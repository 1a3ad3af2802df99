/*
 * Averages a source's radiance over 1024 reflections around a normal, weighted by their cosine to
 * it. importanceSampleGgx turns each sample point into a half vector in the frame from
 * tangentFrame, and integrateSpecular mirrors the view about it to get the lookup direction.
 * ggxAlpha2 is shared state and must be set before sampling starts.
 */
#include "core/ggx.h"

#include <cmath>

namespace ibl {

float ggxAlpha = 0.0f;
float ggxAlpha2 = 0.0f;

TangentFrame tangentFrame(Vec3 n) {
  // The frame part of importanceSampleGgx, operation for operation.
  Vec3 up = std::fabs(n.z) < 0.9999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  Vec3 t{up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x};
  float len = std::sqrt((t.y * t.y + t.x * t.x) + t.z * t.z);
  if (static_cast<double>(len) < 1e-6) {
    t = Vec3{0.0f, 0.0f, 0.0f};
  } else {
    t = Vec3{t.x / len, t.y / len, t.z / len};
  }
  Vec3 b{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
  return TangentFrame{t, b};
}

Vec3 importanceSampleGgx(float xi1, float xi2, Vec3 n) {
  float phi = kTwoPi * xi1;
  // With ggxAlpha2 = 0 the quotient is 1, so every half vector is n itself, as for a mirror.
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
    // Index 1 reverses to 0x80000000, giving 0.5; the largest value is 1023/1024, so xi2 never
    // reaches 1.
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
  // Sample 0 has xi2 = 0, hence h = n and weight 1, which keeps total above 0 for a unit n.
  return Rgb{accR / total, accG / total, accB / total};
}

}  // namespace ibl
