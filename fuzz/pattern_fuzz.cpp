// ibl::renderTestPattern with fuzzed dimensions and image lengths.
#include "core/latlong_ibl.h"
#include "fuzz_input.h"

namespace {
// 49280 bytes, which holds 4096 texels of three 4-byte floats plus 128 spare bytes.
constexpr size_t kCap = 4096 * 12 + 128;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Dims d = fuzz::consumeDims(in, 4096, 4096);
  int64_t need = fuzz::imageBytes(d);
  fuzz::Buffer image(fuzz::consumeLength(in, need, kCap));
  image.fill(in);
  // Taken after the fill and before the call, so the later comparison sees just what the renderer
  // changed.
  std::vector<uint8_t> before = image.snapshot();
  ibl::renderTestPattern(image.floats(), d.width, d.height, image.length());
  fuzz::expectUnchangedFrom(image, before, need);
  return 0;
}
