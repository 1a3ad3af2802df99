// Row kernels of the diffuse convolution. Each computes a run of output
// texels of one row with the same arithmetic as EquirectMap::diffuseAt: every
// output texel keeps its own sums over the input texels in image order, so a
// kernel that puts neighbouring output texels in vector lanes writes the same
// bytes as the texel-by-texel loop.
#ifndef LATLONG_IBL_DIFFUSE_ROWS_H
#define LATLONG_IBL_DIFFUSE_ROWS_H

#include <cstdint>

#include "envmap.h"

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

// The table buildDirectionTable makes, entry for entry, from one sine and
// cosine per row and per column instead of per texel. Null when it cannot be
// allocated; release it with delete[].
Vec3* buildDirectionTableByRowsAndColumns(int32_t width, int32_t height);

// |sin theta| of input row i, theta = (i * pi) / height in floats, widened.
double diffuseRowWeight(int32_t i, int32_t height);

// Output texels x0 .. x1-1 of row y, written as Rgb to out[x0 .. x1-1].
using DiffuseRowKernel = void (*)(const DiffuseInput& in, int32_t y, int32_t x0, int32_t x1,
                                  Rgb* out);

// The fastest kernel this CPU runs.
DiffuseRowKernel selectDiffuseRowKernel();

// The portable kernel, one output texel at a time.
void diffuseRowPortable(const DiffuseInput& in, int32_t y, int32_t x0, int32_t x1, Rgb* out);

}  // namespace ibl

#endif
