// Row kernels of the diffuse convolution. Each computes a run of output
// texels of one row with the same arithmetic as EquirectMap::diffuseAt: every
// output texel keeps its own sums over the input texels in image order, so a
// kernel that puts neighbouring output texels in vector lanes writes the same
// bytes as the texel-by-texel loop.
#ifndef LATLONG_IBL_KERNELS_DIFFUSE_ROWS_H
#define LATLONG_IBL_KERNELS_DIFFUSE_ROWS_H

#include <cstdint>

#include "core/envmap.h"

namespace ibl {

// Output texels per vector run; work items are whole runs of a row.
constexpr int32_t kDiffuseRun = 16;

struct DiffuseInput {
  const float* pixels;     // width x height Rgb texels
  const Vec3* directions;  // the map's direction table
  const double* rowWeight;  // |sin theta| of each input row, as diffuseAt forms it
  int32_t width;
  int32_t height;
  float scale;
  bool finite;  // no NaN or infinity among the texels
};

// |sin theta| of input row i, theta = (i * pi) / height in floats, widened.
double diffuseRowWeight(int32_t i, int32_t height);

// The closing divisions of one output texel.
inline Rgb finishTexel(double sumR, double sumG, double sumB, float weight, float scale) {
  float norm = static_cast<float>(static_cast<double>(weight) / 6.2831854820251465);
  return Rgb{static_cast<float>(sumR / norm / 3.1415927410125732) * scale,
             static_cast<float>(sumG / norm / 3.1415927410125732) * scale,
             static_cast<float>(sumB / norm / 3.1415927410125732) * scale};
}

// One output texel of direction n: 64-bit sums over every input texel that
// faces n, in image order, and the 32-bit weight sum rounded after each
// addition. rowWeight(i) is |sin theta| of input row i.
template <class RowWeight>
inline Rgb diffuseTexel(Vec3 n, const float* pixels, const Vec3* directions, int32_t width,
                        int32_t height, float scale, RowWeight rowWeight) {
  double sumR = 0.0, sumG = 0.0, sumB = 0.0;
  float weight = 0.0f;
  int64_t k = 0;
  for (int32_t i = 0; i < height; ++i) {
    const double s = rowWeight(i);
    for (int32_t j = 0; j < width; ++j, ++k) {
      const Vec3 l = directions[k];
      const float* p = pixels + k * 3;
      float d = (n.x * l.x + n.y * l.y) + n.z * l.z;
      if (d > 0.0f) {
        sumR += (static_cast<double>(p[0]) * d) * s;
        sumG += (static_cast<double>(p[1]) * d) * s;
        sumB += (static_cast<double>(p[2]) * d) * s;
        weight = static_cast<float>(static_cast<double>(weight) + s);
      }
    }
  }
  return finishTexel(sumR, sumG, sumB, weight, scale);
}

// The weight sums of `lanes` (at most 16) output texels after counts[l]
// more additions of s each, every addition done in double and rounded to
// float: the vector kernel's shortcut where this CPU runs it, the plain
// loop elsewhere. Counts are at least 0 and s is at least 0.
void advanceWeightLanes(float* weights, const int32_t* counts, int lanes, double s);

// Output texels x0 .. x1-1 of row y, written as Rgb to out[x0 .. x1-1].
using DiffuseRowKernel = void (*)(const DiffuseInput& in, int32_t y, int32_t x0, int32_t x1,
                                  Rgb* out);

// The fastest kernel this CPU runs.
DiffuseRowKernel selectDiffuseRowKernel();

// The portable kernel, one output texel at a time.
void diffuseRowPortable(const DiffuseInput& in, int32_t y, int32_t x0, int32_t x1, Rgb* out);

}  // namespace ibl

#endif
