// ibl::calcSh9 with fuzzed dimensions, lengths of the image, coefficient and
// matrix buffers, texels, and with buffers passed twice.
#include "core/latlong_ibl.h"
#include "fuzz_input.h"

namespace {
constexpr size_t kCap = 4096 * 12 + 256;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Dims d = fuzz::consumeDims(in, 4096, 4096);
  // 0: three buffers; 1: coefficients are the image; 2: matrices are the
  // image; 3: matrices are the coefficients; 4: one buffer for all three.
  int sharing = in.ConsumeIntegralInRange<int>(0, 7);
  if (sharing > 4) sharing = 0;
  int64_t need = fuzz::imageBytes(d);
  fuzz::Buffer image(fuzz::consumeLength(in, need, kCap));
  image.fill(in);
  fuzz::Buffer coefficients(fuzz::consumeLength(in, ibl::kSh9Bytes, 512));
  coefficients.fill(in);
  fuzz::Buffer matrices(fuzz::consumeLength(in, ibl::kShMatricesBytes, 512));
  matrices.fill(in);

  fuzz::Buffer* c = sharing == 1 || sharing == 4 ? &image : &coefficients;
  fuzz::Buffer* m = sharing == 2 || sharing == 4 ? &image : sharing == 3 ? c : &matrices;
  std::vector<uint8_t> imageBefore = image.snapshot();
  std::vector<uint8_t> cBefore = c->snapshot();
  std::vector<uint8_t> mBefore = m->snapshot();
  ibl::calcSh9(image.floats(), d.width, d.height, image.length(), c->floats(), c->length(),
               m->floats(), m->length());
  if (sharing == 0) {
    fuzz::expectUnchangedFrom(image, imageBefore, need);
    fuzz::expectUnchangedFrom(*c, cBefore, ibl::kSh9Bytes);
    fuzz::expectUnchangedFrom(*m, mBefore, ibl::kShMatricesBytes);
  } else {
    // A shared buffer is refused (when its roles overlap) or written only in
    // the regions of its roles.
    int64_t end = need;
    if (c == &image && ibl::kSh9Bytes > end) end = ibl::kSh9Bytes;
    if (m == &image || m == c) end = end > ibl::kShMatricesBytes ? end : ibl::kShMatricesBytes;
    fuzz::expectUnchangedFrom(image, imageBefore, end);
    fuzz::expectUnchangedFrom(*c, cBefore, c == m ? ibl::kShMatricesBytes : ibl::kSh9Bytes);
    if (m != &image && m != c) fuzz::expectUnchangedFrom(*m, mBefore, ibl::kShMatricesBytes);
  }
  return 0;
}
