#include "level_points.h"

#include <cmath>

namespace ibl::lighting {

namespace {

// Integral of l over the texel (i, j): theta in [a, b], phi in [p, q].
Vec3 texelMoment(int64_t i, int64_t j, int64_t width, int64_t height) {
  const double a = i * kPi / height, b = (i + 1) * kPi / height;
  const double p = (static_cast<double>(j) / width - 0.5) * kTwoPi, q = (static_cast<double>(j + 1) / width - 0.5) * kTwoPi;
  const double sinSquared = 0.5 * (b - a) - 0.25 * (std::sin(2.0 * b) - std::sin(2.0 * a));
  const double sinCos = 0.5 * (std::sin(b) * std::sin(b) - std::sin(a) * std::sin(a));
  return {(std::sin(q) - std::sin(p)) * sinSquared, (q - p) * sinCos, (std::cos(p) - std::cos(q)) * sinSquared};
}

LevelPoints points(const ImageView& level, double scale, bool moments) {
  LevelPoints p;
  const int64_t n = static_cast<int64_t>(level.width) * level.height;
  p.count = (n + kPointLanes - 1) / kPointLanes * kPointLanes;
  for (auto* v : {&p.x, &p.y, &p.z, &p.r, &p.g, &p.b, &p.solidAngle}) v->assign(static_cast<size_t>(p.count), 0.0f);
  for (int64_t i = 0; i < level.height; ++i) {
    const double omega = rowSolidAngle(i, level.width, level.height);
    for (int64_t j = 0; j < level.width; ++j) {
      const int64_t k = i * level.width + j;
      Vec3 d = texelDirection(i, j, level.width, level.height);
      double weight = omega * scale;
      if (moments) {
        const Vec3 m = texelMoment(i, j, level.width, level.height);
        const double length = std::sqrt(dot(m, m));
        d = (1.0 / length) * m;
        weight = length * scale;
      }
      p.x[k] = static_cast<float>(d.x);
      p.y[k] = static_cast<float>(d.y);
      p.z[k] = static_cast<float>(d.z);
      p.r[k] = static_cast<float>(weight * level.rgb[3 * k + 0]);
      p.g[k] = static_cast<float>(weight * level.rgb[3 * k + 1]);
      p.b[k] = static_cast<float>(weight * level.rgb[3 * k + 2]);
      p.solidAngle[k] = static_cast<float>(weight);
    }
  }
  return p;
}

}  // namespace

LevelPoints levelPoints(const ImageView& level, double scale) { return points(level, scale, false); }

LevelPoints levelMoments(const ImageView& level, double scale) { return points(level, scale, true); }

}  // namespace ibl::lighting
