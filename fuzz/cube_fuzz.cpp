// ibl::extractCubeFace with fuzzed source dimensions, face index, output
// length (which selects the face size) and texels.
#include "core/latlong_ibl.h"
#include "fuzz_input.h"

namespace {
// Room for the 4096 texels that consumeDims allows at most, plus slack for lengths beyond the
// exact size.
constexpr size_t kImageCap = 4096 * 12 + 128;
}

// Runs once before the first input. Findings still show, because expectUnchangedFrom reports on
// stderr.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Dims d = fuzz::consumeDims(in, 4096, 4096);
  // Half the draws stay in or just beside the valid faces 0 to 5; the rest may be any int32.
  int32_t face = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 6)
                                  : in.ConsumeIntegral<int32_t>();
  // Faces of 8 and 16 texels keep one execution short; other lengths test
  // the refusals.
  size_t outBytes;
  // The first two cases give 768 and 3072 bytes, and the third gives 767 or 769, one byte off a
  // valid face. The last two can also hit a valid length by chance.
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: outBytes = 12 * 8 * 8; break;
    case 1: outBytes = 12 * 16 * 16; break;
    case 2: outBytes = 12 * 8 * 8 + (in.ConsumeBool() ? 1 : -1); break;
    case 3: outBytes = 12 * in.ConsumeIntegralInRange<size_t>(0, 300); break;
    default: outBytes = in.ConsumeIntegralInRange<size_t>(0, 4000); break;
  }
  fuzz::Buffer input(fuzz::consumeLength(in, fuzz::imageBytes(d), kImageCap));
  input.fill(in);
  fuzz::Buffer output(outBytes);
  output.fill(in);
  std::vector<uint8_t> inputBefore = input.snapshot();
  std::vector<uint8_t> outputBefore = output.snapshot();
  ibl::extractCubeFace(input.floats(), d.width, d.height, face, output.floats(), output.length(),
                       input.length());
  fuzz::expectUnchangedFrom(input, inputBefore, 0);
  // Any other face or length must leave the output untouched, even 192 bytes, which would be a 4 x
  // 4 face.
  bool rendered = face >= 0 && face <= 5 && (outBytes == 768 || outBytes == 3072);
  if (!rendered) fuzz::expectUnchangedFrom(output, outputBefore, 0);
  return 0;
}
