// Projection of radiance on the nine real spherical harmonics of bands 0-2.
//
// On a row every basis function is a function of theta times one of
// 1, cos phi, sin phi, cos^2 phi, cos phi sin phi, sin^2 phi, so each row
// needs only those six weighted column sums per channel. Rows are summed in
// double, each on its own, and then added in row order: the result does not
// depend on how rows were spread over threads.
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "geometry.h"
#include "job.h"

namespace ibl::lighting {

namespace {

// The constants of three.js's SphericalHarmonics3 basis.
constexpr double kSh0 = 0.282095;
constexpr double kSh1 = 0.488603;
constexpr double kSh2xy = 1.092548;
constexpr double kSh2zz = 0.315392;
constexpr double kSh2xx = 0.546274;

enum ColumnTerm { kOne, kCos, kSin, kCosCos, kCosSin, kSinSin, kTerms };

struct ColumnTables {
  std::vector<double> cos, sin;
};

ColumnTables columnTables(int32_t width) {
  ColumnTables t;
  t.cos.resize(static_cast<size_t>(width));
  t.sin.resize(static_cast<size_t>(width));
  for (int32_t j = 0; j < width; ++j) {
    const double phi = columnPhi(j, width);
    t.cos[j] = std::cos(phi);
    t.sin[j] = std::sin(phi);
  }
  return t;
}

using RowCoefficients = std::array<double, 27>;

RowCoefficients projectRow(ImageView src, const ColumnTables& tables, int64_t i) {
  double sums[kTerms][3] = {};
  const float* row = src.rgb + 3 * static_cast<int64_t>(src.width) * i;
  for (int64_t j = 0; j < src.width; ++j) {
    const double c = tables.cos[j], s = tables.sin[j];
    const double terms[kTerms] = {1.0, c, s, c * c, c * s, s * s};
    for (int ch = 0; ch < 3; ++ch) {
      const double value = row[3 * j + ch];
      for (int k = 0; k < kTerms; ++k) sums[k][ch] += terms[k] * value;
    }
  }
  const double theta = rowTheta(i, src.height);
  const double y = std::cos(theta), st = std::sin(theta);
  const double omega = rowSolidAngle(i, src.width, src.height);
  RowCoefficients out{};
  for (int ch = 0; ch < 3; ++ch) {
    const double one = sums[kOne][ch], x = st * sums[kCos][ch], z = st * sums[kSin][ch];
    const double xx = st * st * sums[kCosCos][ch], xz = st * st * sums[kCosSin][ch],
                 zz = st * st * sums[kSinSin][ch];
    const double basis[9] = {kSh0 * one,
                             kSh1 * y * one,
                             kSh1 * z,
                             kSh1 * x,
                             kSh2xy * y * x,
                             kSh2xy * y * z,
                             kSh2zz * (3.0 * zz - one),
                             kSh2xy * xz,
                             kSh2xx * (xx - y * y * one)};
    for (int n = 0; n < 9; ++n) out[3 * n + ch] = omega * basis[n];
  }
  return out;
}

}  // namespace

Status projectSh9(ImageView src, double coefficients[27], Control& control) {
  Job job(control, src.height);
  try {
    const ColumnTables tables = columnTables(src.width);
    std::vector<RowCoefficients> rows(static_cast<size_t>(src.height));
    const Status s = job.run(src.height, [&](int64_t i) { rows[i] = projectRow(src, tables, i); });
    if (s != Status::ok) return s;
    for (int k = 0; k < 27; ++k) coefficients[k] = 0.0;
    for (const RowCoefficients& r : rows)
      for (int k = 0; k < 27; ++k) coefficients[k] += r[k];
    return Status::ok;
  } catch (const std::bad_alloc&) {
    return job.outOfMemory();
  }
}

}  // namespace ibl::lighting
