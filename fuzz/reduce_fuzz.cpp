// ibl::reduceLevel with fuzzed dimensions, buffer lengths and texels,
// optionally in place.
#include "core/latlong_ibl.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kCap = 4096 * 12 + 128;

// Bytes the reduction writes: one texel for 1x1, half the texels of a single
// row or column, a quarter of a grid.
int64_t writtenBytes(fuzz::Dims d) {
  int64_t w = d.width, h = d.height;
  if (!fuzz::supportedSize(d.width, d.height)) return 0;
  if (w == 1 && h == 1) return 12;
  if (w == 1 || h == 1) {
    int64_t pairs = (w * h) / 2;
    return pairs > 0 ? pairs * 12 : 0;
  }
  return (w / 2 > 0 && h / 2 > 0) ? (w / 2) * (h / 2) * 12 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Dims d = fuzz::consumeDims(in, 4096, 4096);
  bool inPlace = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  int64_t written = writtenBytes(d);
  fuzz::Buffer input(fuzz::consumeLength(in, fuzz::imageBytes(d), kCap));
  input.fill(in);
  if (inPlace) {
    std::vector<uint8_t> before = input.snapshot();
    ibl::reduceLevel(input.floats(), d.width, d.height, input.floats(), input.length(),
                     input.length());
    fuzz::expectUnchangedFrom(input, before, written);
    return 0;
  }
  fuzz::Buffer output(fuzz::consumeLength(in, written, kCap));
  output.fill(in);
  std::vector<uint8_t> inputBefore = input.snapshot();
  std::vector<uint8_t> outputBefore = output.snapshot();
  ibl::reduceLevel(input.floats(), d.width, d.height, output.floats(), output.length(),
                   input.length());
  fuzz::expectUnchangedFrom(input, inputBefore, 0);
  fuzz::expectUnchangedFrom(output, outputBefore, written);
  return 0;
}
