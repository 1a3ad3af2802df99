// The .hdr reader (codecs/rgbe_read.h): the header walk and the decoding of
// every scanline order, coding and damage, on fuzzed files: the input as it
// comes, or (first byte odd) a header built from the first bytes (order,
// size, FORMAT and EXPOSURE lines, line ends) over the rest as pixel data.
// The image buffer is exactly as large as the header says; every float of
// a file that is read must have been written (the buffer starts as a NaN
// no texel decodes to), and a refusal must name its kind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/rgbe_read.h"
#include "lighting_input.h"
#include "reader_input.h"

namespace C = ibl::codecs;

namespace {

std::vector<uint8_t> built(FuzzedDataProvider& in) {
  static const char* kOrders[] = {"-Y %d +X %d", "-Y %d -X %d", "+Y %d +X %d", "+Y %d -X %d",
                                  "+X %d -Y %d", "+X %d +Y %d", "-X %d -Y %d", "-X %d +Y %d"};
  const int order = in.ConsumeIntegralInRange<int>(0, 7);
  const int width = in.ConsumeIntegralInRange<int>(1, 48), height = in.ConsumeIntegralInRange<int>(1, 48);
  const int flags = in.ConsumeIntegral<uint8_t>();
  const char* eol = flags & 1 ? "\r\n" : "\n";
  std::string text = std::string(flags & 2 ? "#?RGBE" : "#?RADIANCE") + eol;
  if (flags & 4) text += std::string(flags & 8 ? "FORMAT= 32-bit_rle_rgbe " : "FORMAT=32-bit_rle_rgbe") + eol;
  if (flags & 16) text += std::string("EXPOSURE=") + (flags & 32 ? "0.5" : "-1") + eol;
  if (!(flags & 64)) text += eol;
  char line[64];
  const bool xFirst = order >= 4;
  std::snprintf(line, sizeof line, kOrders[order], xFirst ? width : height, xFirst ? height : width);
  text += std::string(line) + eol;
  std::vector<uint8_t> file(text.begin(), text.end());
  const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
  file.insert(file.end(), rest.begin(), rest.end());
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file;
  if (size > 0 && (data[0] & 1)) {
    FuzzedDataProvider in(data + 1, size - 1);
    file = built(in);
  } else {
    file.assign(data, data + size);
  }
  // The bytes lie in a buffer of their own size, so that a read past them shows.
  fuzz::Buffer bytes(file.size());
  fuzz::copyInto(bytes, file);
  C::RgbeHeader header;
  C::Refusal refusal = C::readRgbeHeader(bytes.bytes(), bytes.size(), header);
  if (refusal) {
    if (refusal.reason.empty()) std::abort();
    return 0;
  }
  const int64_t texels = int64_t(header.width) * header.height;
  if (texels > (int64_t(1) << 16)) return 0;  // large sizes cost time, not coverage
  fuzz::UnwrittenImage image(texels);
  ibl::lighting::Control control;
  ibl::lighting::Status status;
  refusal = C::decodeRgbe(bytes.bytes(), bytes.size(), header, image.buffer.floats(), control, status);
  if (refusal) {
    if (refusal.kind != C::Refusal::Kind::corrupt || refusal.reason.empty()) std::abort();
    return 0;
  }
  image.expectWritten(header.width, header.height);
  return 0;
}
