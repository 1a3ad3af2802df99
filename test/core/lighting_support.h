// Shared by the lighting kernel tests: synthetic panoramas and brute-force
// references in double precision, written here from the definitions so that
// they share no code with the kernels.
#ifndef LATLONG_IBL_TEST_LIGHTING_SUPPORT_H
#define LATLONG_IBL_TEST_LIGHTING_SUPPORT_H

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lighting.h"

namespace lt {

constexpr double kPi = 3.14159265358979323846;

struct Dir {
  double x, y, z;
};

inline double dotp(Dir a, Dir b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Dir unit(Dir a) {
  const double l = std::sqrt(dotp(a, a));
  return {a.x / l, a.y / l, a.z / l};
}
inline double angleDegrees(Dir a, Dir b) {
  double c = dotp(unit(a), unit(b));
  c = c > 1 ? 1 : (c < -1 ? -1 : c);
  return std::acos(c) * 180.0 / kPi;
}

// Texel centre of row i, column j of a w x h panorama (y up, phi 0 on +X).
inline Dir centre(int64_t i, int64_t j, int64_t w, int64_t h) {
  const double theta = (i + 0.5) * kPi / h, phi = ((j + 0.5) / w - 0.5) * 2 * kPi;
  return {std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
}

// Solid angle of a texel of row i, from the row's edges.
inline double texelSolidAngle(int64_t i, int64_t w, int64_t h) {
  return (std::cos(i * kPi / h) - std::cos((i + 1) * kPi / h)) * 2 * kPi / w;
}

struct Image {
  int32_t width = 0, height = 0;
  std::vector<float> rgb;
  Image() = default;
  Image(int32_t w, int32_t h) : width(w), height(h), rgb(3 * static_cast<size_t>(w) * h, 0.0f) {}
  float* at(int64_t i, int64_t j) { return &rgb[3 * (i * width + j)]; }
  const float* at(int64_t i, int64_t j) const { return &rgb[3 * (i * width + j)]; }
  ibl::lighting::ImageView view() const { return {rgb.data(), width, height}; }
  ibl::lighting::ImageSpan span() { return {rgb.data(), width, height}; }
};

// A panorama with each texel f(centre direction) in every channel, times
// (1, tint1, tint2).
inline Image panorama(int32_t w, int32_t h, const std::function<double(Dir)>& f, double tint1 = 1.0,
                      double tint2 = 1.0) {
  Image img(w, h);
  for (int64_t i = 0; i < h; ++i)
    for (int64_t j = 0; j < w; ++j) {
      const double v = f(centre(i, j, w, h));
      float* p = img.at(i, j);
      p[0] = static_cast<float>(v);
      p[1] = static_cast<float>(v * tint1);
      p[2] = static_cast<float>(v * tint2);
    }
  return img;
}

// A Gaussian light of angular standard deviation sigmaDegrees around `toward`.
inline std::function<double(Dir)> gaussianLight(Dir toward, double sigmaDegrees, double peak) {
  const Dir c = unit(toward);
  const double s = sigmaDegrees * kPi / 180.0;
  return [=](Dir d) {
    const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, dotp(c, d))));
    return peak * std::exp(-0.5 * a * a / (s * s));
  };
}

// Solid-angle mean of channel ch.
inline double meanRadiance(const Image& img, int ch = 0) {
  double sum = 0, area = 0;
  for (int64_t i = 0; i < img.height; ++i) {
    const double w = texelSolidAngle(i, img.width, img.height);
    for (int64_t j = 0; j < img.width; ++j) {
      sum += w * img.at(i, j)[ch];
      area += w;
    }
  }
  return sum / area;
}

// Solid-angle weighted mean direction of (radiance - floor) in channel 0:
// where a single round light points.
inline Dir lightDirection(const Image& img, double floor = 0.0) {
  Dir m{0, 0, 0};
  for (int64_t i = 0; i < img.height; ++i) {
    const double w = texelSolidAngle(i, img.width, img.height);
    for (int64_t j = 0; j < img.width; ++j) {
      const double v = w * (img.at(i, j)[0] - floor);
      const Dir d = centre(i, j, img.width, img.height);
      m.x += v * d.x;
      m.y += v * d.y;
      m.z += v * d.z;
    }
  }
  return m;
}

// Cube-face texel direction, GL convention, written out from the table.
inline Dir cubeDir(int face, int64_t r, int64_t c, int64_t n) {
  const double s = (c + 0.5) / n * 2 - 1, t = (r + 0.5) / n * 2 - 1;
  switch (face) {
    case 0: return unit({1, -t, -s});
    case 1: return unit({-1, -t, s});
    case 2: return unit({s, 1, t});
    case 3: return unit({s, -1, -t});
    case 4: return unit({s, -t, 1});
    default: return unit({-s, -t, -1});
  }
}

// Brute-force cosine convolution over every texel of `img`, over pi.
inline void bruteIrradiance(const Image& img, Dir n, double out[3]) {
  out[0] = out[1] = out[2] = 0;
  for (int64_t i = 0; i < img.height; ++i) {
    const double w = texelSolidAngle(i, img.width, img.height) / kPi;
    for (int64_t j = 0; j < img.width; ++j) {
      const double c = dotp(n, centre(i, j, img.width, img.height));
      if (c <= 0) continue;
      const float* p = img.at(i, j);
      for (int ch = 0; ch < 3; ++ch) out[ch] += w * c * p[ch];
    }
  }
}

struct Quiet : ibl::lighting::Control {};

// Cancels once `after` progress reports have arrived; counts reports.
struct CancelAfter : ibl::lighting::Control {
  explicit CancelAfter(int64_t after) : after(after) {}
  bool cancelled() const override { return reports.load() >= after; }
  void progress(int64_t done, int64_t total) override {
    reports.fetch_add(1);
    lastDone.store(done);
    lastTotal.store(total);
  }
  int64_t after;
  std::atomic<int64_t> reports{0}, lastDone{0}, lastTotal{0};
};

// Runs f with LATLONG_IBL_THREADS set to `threads` (0: unset).
template <class F>
void withThreads(int threads, F f) {
  const char* old = std::getenv("LATLONG_IBL_THREADS");
  const std::string saved = old ? old : "";
  if (threads > 0) {
    setenv("LATLONG_IBL_THREADS", std::to_string(threads).c_str(), 1);
  } else {
    unsetenv("LATLONG_IBL_THREADS");
  }
  f();
  if (old) {
    setenv("LATLONG_IBL_THREADS", saved.c_str(), 1);
  } else {
    unsetenv("LATLONG_IBL_THREADS");
  }
}

}  // namespace lt

#endif
