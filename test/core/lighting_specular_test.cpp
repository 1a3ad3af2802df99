// The GGX prefilter against the physics it must keep: a single light keeps
// its mean radiance and direction at every roughness, wherever it is; a sun
// matches a dense reference of the same integral; roughness 0 is the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lighting.h"
#include "lighting_support.h"

namespace {

using ibl::lighting::RadiancePyramid;
using ibl::lighting::Status;
using lt::Dir;
using lt::Image;

struct Level {
  int32_t width, height;
  float roughness;
};

// The chain a bake makes of a 256 x 128 panorama.
const Level kChain[] = {{128, 64, 0.25f}, {64, 32, 0.5f}, {32, 16, 0.75f}, {16, 8, 1.0f}, {256, 128, 0.1f}};

Image prefiltered(const RadiancePyramid& pyramid, const Level& level, int samples = 0) {
  Image out(level.width, level.height);
  lt::Quiet quiet;
  EXPECT_EQ(ibl::lighting::prefilterSpecular(pyramid, level.roughness, samples, out.span(), quiet), Status::ok);
  return out;
}

struct LightCase {
  const char* name;
  Dir toward;
};

const LightCase kLights[] = {
    {"+X", {1, 0, 0}},
    {"-X on the seam", {-1, 0, 0}},
    {"4 degrees from +Y", {0.0698 * 0.6, 0.9976, 0.0698 * 0.8}},
    {"3 degrees from -Y", {-0.0523, -0.9986, 0.0}},
    {"below the horizon", {-0.3, -0.5, 0.81}},
};

TEST(LightingSpecular, OneLightKeepsMeanAndDirectionAtEveryLevel) {
  for (const LightCase& light : kLights) {
    const Image input = lt::panorama(256, 128, lt::gaussianLight(light.toward, 6.0, 10.0));
    const double inputMean = lt::meanRadiance(input);
    RadiancePyramid pyramid;
    lt::Quiet quiet;
    ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
    for (const Level& level : kChain) {
      const Image out = prefiltered(pyramid, level);
      const double meanError = lt::meanRadiance(out) / inputMean - 1.0;
      const double angle = lt::angleDegrees(lt::lightDirection(out), light.toward);
      std::printf("  %-18s %3dx%-3d r=%.2f  mean %+.4f%%  direction %.3f deg\n", light.name, level.width,
                  level.height, level.roughness, 100 * meanError, angle);
      EXPECT_LT(std::fabs(meanError), 0.01) << light.name << " at " << level.width << "x" << level.height;
      EXPECT_LT(angle, 2.0) << light.name << " at " << level.width << "x" << level.height;
    }
  }
}


// Bilinear lookup of the input between texel centres, wrapping in azimuth
// and holding the first and last rows' values up to the poles.
double bilinear(const Image& img, Dir d, int ch) {
  const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, d.y)));
  const double phi = std::atan2(d.z, d.x);
  double v = theta / lt::kPi * img.height - 0.5;
  const double u = (phi / (2 * lt::kPi) + 0.5) * img.width - 0.5;
  v = std::fmax(0.0, std::fmin(img.height - 1.0, v));
  const int64_t r0 = static_cast<int64_t>(std::floor(v)), r1 = std::min<int64_t>(r0 + 1, img.height - 1);
  const double fy = v - r0;
  const int64_t c = static_cast<int64_t>(std::floor(u));
  const double fx = u - c;
  const int64_t c0 = ((c % img.width) + img.width) % img.width, c1 = (c0 + 1) % img.width;
  return (1 - fy) * ((1 - fx) * img.at(r0, c0)[ch] + fx * img.at(r0, c1)[ch]) +
         fy * ((1 - fx) * img.at(r1, c0)[ch] + fx * img.at(r1, c1)[ch]);
}

// `count` GGX samples of the reflected direction for n = (0, 0, 1)
// (Hammersley points), with n.l > 0.
std::vector<Dir> ggxDirections(double roughness, int count) {
  const double a2 = roughness * roughness * roughness * roughness;
  std::vector<Dir> out;
  for (int i = 0; i < count; ++i) {
    uint32_t bits = static_cast<uint32_t>(i), rev = 0;
    for (int k = 0; k < 32; ++k) rev = (rev << 1) | ((bits >> k) & 1u);
    const double xi = (i + 0.5) / count, psi = 2 * lt::kPi * rev / 4294967296.0;
    const double ch = std::sqrt((1 - xi) / (1 + (a2 - 1) * xi)), sh = std::sqrt(1 - ch * ch);
    // Reflect n about h = (sh cos psi, sh sin psi, ch).
    const Dir l = {2 * ch * sh * std::cos(psi), 2 * ch * sh * std::sin(psi), 2 * ch * ch - 1};
    if (l.z > 0) out.push_back(l);
  }
  return out;
}

// A frame (t, b, n) around n.
struct LocalFrame {
  Dir t, b, n;
  Dir world(Dir l) const {
    return {l.x * t.x + l.y * b.x + l.z * n.x, l.x * t.y + l.y * b.y + l.z * n.y, l.x * t.z + l.y * b.z + l.z * n.z};
  }
};

LocalFrame frameAt(Dir n) {
  const Dir up = std::fabs(n.y) < 0.9 ? Dir{0, 1, 0} : Dir{1, 0, 0};
  const Dir t = lt::unit({up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x});
  return {t, {n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x}, n};
}

// The GGX prefilter of a smooth sky plus one bright texel, at n. The input
// is read bilinearly, as a renderer would; split as the sky (the input with
// the bright texel at the sky's value) plus the excess of the bright texel
// times its bilinear hat. The sky part is a Monte Carlo sum over `samples`
// (the 65,536 GGX samples, weights n.l); the bright part, which the samples
// see too rarely, is integrated exactly over the hat's support with the same
// density D / 4 and weight n.l.
struct BrightTexel {
  int64_t row, column;
  double excess;
};

double sunReference(const Image& sky, const std::vector<BrightTexel>& sun, Dir n, double roughness,
                    const std::vector<Dir>& samples, int drawn) {
  const LocalFrame f = frameAt(n);
  double sum = 0, weight = 0;
  for (const Dir& l : samples) {
    sum += l.z * bilinear(sky, f.world(l), 0);
    weight += l.z;
  }
  // The hat of texel (r, c) spans rows r - 1 .. r + 1 and columns c - 1 ..
  // c + 1 of texel-centre coordinates; a midpoint rule over it.
  const double a2 = std::pow(roughness, 4);
  const int m = 24;
  double bright = 0;
  for (const BrightTexel& t : sun) {
    for (int p = 0; p < m; ++p) {
      const double v = t.row - 1 + 2.0 * (p + 0.5) / m;
      const double theta = (v + 0.5) * lt::kPi / sky.height;
      for (int q = 0; q < m; ++q) {
        const double u = t.column - 1 + 2.0 * (q + 0.5) / m;
        const double phi = ((u + 0.5) / sky.width - 0.5) * 2 * lt::kPi;
        const double hat = (1 - std::fabs(v - t.row)) * (1 - std::fabs(u - t.column));
        const Dir l = {std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
        const double nl = lt::dotp(n, l);
        if (nl <= 0) continue;
        const double nh2 = 0.5 * (1 + nl);
        const double d = nh2 * (a2 - 1) + 1;
        const double pdf = a2 / (lt::kPi * d * d) / 4;
        const double area = std::sin(theta) * (2.0 / m * lt::kPi / sky.height) * (2.0 / m * 2 * lt::kPi / sky.width);
        bright += t.excess * pdf * nl * hat * area;
      }
    }
  }
  // Sample weights average n.l over all `drawn` samples: the sum of n.l
  // over the samples stands for drawn times the integral of pdf n.l.
  return (sum + drawn * bright) / weight;
}

const Dir kSunDirection = lt::unit({0.35, 0.6, 0.72});

// Prefilters a width x height sky with a sun (a Gaussian of 1.2 degrees
// peaking at 50,000, over a few texels) at each level and checks the
// error's solid-angle rms over the reference's against 2%, at about 128
// texels of each level: spread over the whole level, or (nearDegrees > 0)
// over the texels within that angle of the sun, where its halo is.
void checkSunPanorama(int32_t width, int32_t height, const std::vector<Level>& levels, double nearDegrees) {
  // Sky brighter towards +Y and +X.
  auto skyRadiance = [](Dir d) { return 0.4 + 0.3 * d.y + 0.2 * d.x; };
  const Image sky = lt::panorama(width, height, skyRadiance);
  const Image sunOnly = lt::panorama(width, height, lt::gaussianLight(kSunDirection, 1.2, 50000.0));
  Image input = sky;
  std::vector<BrightTexel> sun;
  float peak = 0;
  for (int64_t i = 0; i < input.height; ++i)
    for (int64_t j = 0; j < input.width; ++j) {
      const float e = sunOnly.at(i, j)[0];
      if (e < 1e-3f) continue;
      input.at(i, j)[0] += e;
      peak = std::max(peak, input.at(i, j)[0]);
      sun.push_back({i, j, e});
    }
  ASSERT_GT(peak / lt::meanRadiance(input), 1000.0);
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  for (const Level& level : levels) {
    const Image out = prefiltered(pyramid, level);
    const int drawn = 65536;
    const std::vector<Dir> samples = ggxDirections(level.roughness, drawn);
    std::vector<int64_t> candidates;
    for (int64_t k = 0; k < static_cast<int64_t>(level.width) * level.height; ++k)
      if (nearDegrees <= 0 ||
          lt::angleDegrees(lt::centre(k / level.width, k % level.width, level.width, level.height), kSunDirection) <
              nearDegrees)
        candidates.push_back(k);
    const size_t n = candidates.size();
    const size_t step = n > 128 ? n / 128 + (n / 128) % 2 + 1 : 1;
    double sqError = 0, sqReference = 0, worst = 0;
    int count = 0;
    for (size_t q = 0; q < n; q += step) {
      const int64_t i = candidates[q] / level.width, j = candidates[q] % level.width;
      const double ref =
          sunReference(sky, sun, lt::centre(i, j, level.width, level.height), level.roughness, samples, drawn);
      const double e = out.at(i, j)[0] - ref, w = lt::texelSolidAngle(i, level.width, level.height);
      sqError += w * e * e;
      sqReference += w * ref * ref;
      worst = std::max(worst, std::fabs(e) / ref);
      ++count;
    }
    ASSERT_GT(count, 0);
    const double rms = std::sqrt(sqError / sqReference);
    std::printf("  sun %dx%d: %3dx%-3d r=%.3f  rms %.3f%% over %d texels (worst texel %.1f%%)\n", width, height,
                level.width, level.height, level.roughness, 100 * rms, count, 100 * worst);
    EXPECT_LT(rms, 0.02) << width << "x" << height << " at " << level.width << "x" << level.height
                         << " r=" << level.roughness;
  }
}

TEST(LightingSpecular, SunPanoramaMatchesDenseReferenceAtEveryLevel) {
  // The error's solid-angle rms over the reference's: the sun's halo
  // decides, not texels where only a little sky is left.
  checkSunPanorama(128, 64, {{128, 64, 0.125f}, {64, 32, 0.25f}, {32, 16, 0.375f}, {32, 16, 0.5f}, {16, 8, 0.75f},
                             {16, 8, 1.0f}},
                   0.0);
}

TEST(LightingSpecular, SunHaloOnAFinerPanoramaMatchesDenseReference) {
  // On a finer input the sun covers about a hundred texels of level 0 and
  // the smooth lobes' rings read several levels across it; the texels
  // within 12 degrees of the sun hold the halo.
  checkSunPanorama(512, 256, {{256, 128, 0.125f}, {128, 64, 0.25f}, {64, 32, 0.375f}}, 12.0);
}

TEST(LightingSpecular, RoughnessZeroIsTheInput) {
  Image input = lt::panorama(64, 32, [](Dir d) { return 1 + d.x + 0.5 * d.y; }, 0.3, 2.0);
  input.at(5, 63)[2] = 1e4f;
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(input.view(), pyramid, quiet), Status::ok);
  const Image same = prefiltered(pyramid, {64, 32, 0.0f});
  EXPECT_EQ(same.rgb, input.rgb);
  // At half the size: the solid-angle mean of each 2 x 2 block, which is
  // what the pyramid's first reduction holds.
  const Image half = prefiltered(pyramid, {32, 16, 0.0f});
  const ibl::lighting::ImageView level1 = pyramid.level(1);
  for (size_t k = 0; k < half.rgb.size(); ++k) EXPECT_NEAR(half.rgb[k], level1.rgb[k], 1e-4f * (1 + level1.rgb[k]));
  EXPECT_NEAR(lt::meanRadiance(half, 2), lt::meanRadiance(input, 2), 1e-4 * lt::meanRadiance(input, 2));
}

}  // namespace
