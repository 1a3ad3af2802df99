// The lighting kernels that read a pyramid: specular and irradiance into
// images and cubes, and cube faces, with fuzzed sizes, texels, roughness,
// sample counts and cancellation. The outputs are exactly as large as the
// kernel writes, so AddressSanitizer sees any store past them; a finished
// call on finite input must leave finite values.
#include "lighting_input.h"

namespace L = ibl::lighting;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::LightingImage image(in);
  const int kernel = in.ConsumeIntegralInRange<int>(0, 4);
  float roughness = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f)
                                     : static_cast<float>(in.ConsumeIntegralInRange<int>(0, 4)) / 4.0f;
  // Now and then the default count (0), which is large: otherwise few.
  const int samples = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 0 : in.ConsumeIntegralInRange<int>(1, 64);
  const int32_t outWidth = in.ConsumeIntegralInRange<int32_t>(1, fuzz::kMaxLightingSide);
  const int32_t outHeight = in.ConsumeIntegralInRange<int32_t>(1, fuzz::kMaxLightingSide);
  const int32_t faceSize = in.ConsumeIntegralInRange<int32_t>(1, 12);
  fuzz::FuzzControl control(in);

  L::RadiancePyramid pyramid;
  L::Status status = L::RadiancePyramid::build(image.view(), pyramid, control);
  fuzz::expectStatus(status, control);
  if (status != L::Status::ok) return 0;

  const bool cube = kernel == 1 || kernel == 3 || kernel == 4;
  const size_t floats = cube ? static_cast<size_t>(6) * faceSize * faceSize * 3
                             : static_cast<size_t>(outWidth) * outHeight * 3;
  fuzz::Buffer out(floats * 4);
  L::ImageSpan span{out.floats(), outWidth, outHeight};
  switch (kernel) {
    case 0: status = L::prefilterSpecular(pyramid, roughness, samples, span, control); break;
    case 1: status = L::prefilterSpecularCube(pyramid, roughness, samples, faceSize, out.floats(), control); break;
    case 2: status = L::irradiance(pyramid, span, control); break;
    case 3: status = L::irradianceCube(pyramid, faceSize, out.floats(), control); break;
    default: status = L::cubeFaces(pyramid, faceSize, out.floats(), control); break;
  }
  fuzz::expectStatus(status, control);
  if (status == L::Status::ok && image.finite) fuzz::expectFinite(out.floats(), floats, "output");
  return 0;
}
