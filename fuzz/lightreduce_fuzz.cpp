// The lighting kernels that read an image directly: the 2 x 2 reduction,
// the spherical-harmonic projection, and the split-sum table, with fuzzed
// sizes, texels, sample counts and cancellation. Outputs are exactly as
// large as the kernel writes; a finished call on finite input must leave
// finite values, and a reduction must keep the solid-angle mean.
#include "lighting_input.h"

namespace L = ibl::lighting;

namespace {

double solidAngleMean(const float* rgb, int32_t w, int32_t h, int c) {
  double sum = 0, all = 0;
  for (int32_t i = 0; i < h; ++i) {
    const double pi = 3.14159265358979323846;
    double weight = std::cos(i * pi / h) - std::cos((i + 1) * pi / h);
    for (int32_t j = 0; j < w; ++j) sum += weight * rgb[3 * (static_cast<int64_t>(i) * w + j) + c];
    all += weight * w;
  }
  return sum / all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int kernel = in.ConsumeIntegralInRange<int>(0, 2);
  fuzz::FuzzControl control(in);
  if (kernel == 2) {
    const int32_t tableSize = in.ConsumeIntegralInRange<int32_t>(1, 24);
    const int samples = in.ConsumeIntegralInRange<int>(0, 64);
    fuzz::Buffer table(static_cast<size_t>(tableSize) * tableSize * 8);
    L::Status status = L::brdfTable(tableSize, samples, table.floats(), control);
    fuzz::expectStatus(status, control);
    if (status == L::Status::ok) fuzz::expectFinite(table.floats(), table.size() / 4, "brdf table");
    return 0;
  }
  fuzz::LightingImage image(in);
  if (kernel == 1) {
    double coefficients[27];
    L::Status status = L::projectSh9(image.view(), coefficients, control);
    fuzz::expectStatus(status, control);
    if (status == L::Status::ok && image.finite) {
      for (double c : coefficients) {
        if (!std::isfinite(c)) std::abort();
      }
    }
    return 0;
  }
  const int32_t w = (image.width + 1) / 2, h = (image.height + 1) / 2;
  fuzz::Buffer out(static_cast<size_t>(w) * h * 12);
  L::Status status = L::reduce(image.view(), {out.floats(), w, h}, control);
  fuzz::expectStatus(status, control);
  if (status != L::Status::ok || !image.finite) return 0;
  fuzz::expectFinite(out.floats(), out.size() / 4, "reduction");
  for (int c = 0; c < 3; ++c) {
    double before = solidAngleMean(image.texels.floats(), image.width, image.height, c);
    double after = solidAngleMean(out.floats(), w, h, c);
    double scale = 0;
    for (size_t i = 0; i < image.texels.size() / 4; ++i) scale = std::fmax(scale, std::fabs(image.texels.floats()[i]));
    if (std::fabs(after - before) > 1e-4 * scale + 1e-30) {
      std::fprintf(stderr, "reduction of %d x %d: mean %g became %g\n", image.width, image.height, before, after);
      std::abort();
    }
  }
  return 0;
}
