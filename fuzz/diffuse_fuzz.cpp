// ibl::convolveDiffuse with fuzzed dimensions, scale, buffer lengths and
// texels.
#include "core/latlong_ibl.h"
#include "fuzz_input.h"

namespace {
// Room for the 256 texels allowed below, plus slack for oversized buffers.
constexpr size_t kCap = 256 * 12 + 128;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // (width * height)^2 steps per call.
  fuzz::Dims d = fuzz::consumeDims(in, 64, 256);
  // The scale may be NaN, infinite or negative.
  float scale = fuzz::consumeFloat(in);
  // Zero for refused sizes and for those without texels, so the last check then requires the whole
  // output to be unchanged.
  int64_t need = fuzz::imageBytes(d);
  fuzz::Buffer input(fuzz::consumeLength(in, need, kCap));
  input.fill(in);
  fuzz::Buffer output(fuzz::consumeLength(in, need, kCap));
  output.fill(in);
  std::vector<uint8_t> inputBefore = input.snapshot();
  std::vector<uint8_t> outputBefore = output.snapshot();
  ibl::convolveDiffuse(input.floats(), d.width, d.height, output.floats(), output.length(), scale,
                       input.length());
  fuzz::expectUnchangedFrom(input, inputBefore, 0);
  // Only bytes past the image are compared. An output shorter than need has none, and there
  // AddressSanitizer catches overruns.
  fuzz::expectUnchangedFrom(output, outputBefore, need);
  return 0;
}
