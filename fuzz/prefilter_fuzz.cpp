// ibl::prefilterSpecular with fuzzed dimensions, roughness, buffer lengths and
// texels, optionally in place (input and output the same buffer).
#include "core/latlong_ibl.h"
#include "fuzz_input.h"

namespace {
constexpr size_t kCap = 16 * 12 + 128;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // 1024 samples per texel: a few texels keep one execution short.
  fuzz::Dims d = fuzz::consumeDims(in, 16, 16);
  float roughness = fuzz::consumeFloat(in);
  bool inPlace = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  int64_t need = fuzz::imageBytes(d);
  fuzz::Buffer input(fuzz::consumeLength(in, need, kCap));
  input.fill(in);
  if (inPlace) {
    std::vector<uint8_t> before = input.snapshot();
    ibl::prefilterSpecular(input.floats(), d.width, d.height, roughness, input.floats(),
                           input.length(), input.length());
    fuzz::expectUnchangedFrom(input, before, need);
    return 0;
  }
  fuzz::Buffer output(fuzz::consumeLength(in, need, kCap));
  output.fill(in);
  std::vector<uint8_t> inputBefore = input.snapshot();
  std::vector<uint8_t> outputBefore = output.snapshot();
  ibl::prefilterSpecular(input.floats(), d.width, d.height, roughness, output.floats(),
                         output.length(), input.length());
  fuzz::expectUnchangedFrom(input, inputBefore, 0);
  fuzz::expectUnchangedFrom(output, outputBefore, need);
  return 0;
}
