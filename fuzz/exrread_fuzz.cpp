// The .exr readers (codecs/exr_header.h over the file's bytes, then
// codecs/exr_read.h over the OpenEXR library) on fuzzed files: the input as
// it comes, or (first byte odd) a small file the library writes from the
// next bytes (compression, pixel type, channels, tiles, parts, windows,
// envmap), then changed at places and to values the input gives. Every
// refusal names its kind; a file that is read must have every float of the
// image written (the buffer starts as a NaN no channel decodes to; files
// with 32-bit float channels, which may hold any bits, are not checked for
// it); no read may take longer than the fuzzer's timeout or more memory
// than its limit.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledOutputPart.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/exr_header.h"
#include "codecs/exr_read.h"
#include "lighting_input.h"
#include "reader_input.h"

namespace C = ibl::codecs;

namespace {

class MemoryOut final : public Imf::OStream {
 public:
  MemoryOut() : Imf::OStream("fuzz") {}
  void write(const char c[], int n) override {
    if (bytes.size() < pos + n) bytes.resize(pos + n);
    std::memcpy(bytes.data() + pos, c, static_cast<size_t>(n));
    pos += static_cast<uint64_t>(n);
  }
  uint64_t tellp() override { return pos; }
  void seekp(uint64_t p) override { pos = p; }
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

// A valid file of up to 24 x 24 texels, written by the library.
std::vector<uint8_t> written(FuzzedDataProvider& in) {
  const int w = in.ConsumeIntegralInRange<int>(1, 24), h = in.ConsumeIntegralInRange<int>(1, 24);
  const auto compression = static_cast<Imf::Compression>(in.ConsumeIntegralInRange<int>(0, 9));
  const auto type = static_cast<Imf::PixelType>(in.ConsumeIntegralInRange<int>(0, 2));
  const int layout = in.ConsumeIntegralInRange<int>(0, 5);  // rgb, y, yc, layer, tiled, two parts
  const int envmap = in.ConsumeIntegralInRange<int>(0, 2);  // none, latlong, cube
  const int shift = in.ConsumeIntegralInRange<int>(-3, 3);  // data window against the display window
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(w - 1, h - 1));
  const Imath::Box2i data(Imath::V2i(shift, 0), Imath::V2i(w - 1 + shift, envmap == 2 ? 6 * w - 1 : h - 1));
  const int dh = data.max.y - data.min.y + 1;
  MemoryOut out;
  if (layout == 2) {
    Imf::Header header(display, data);
    header.compression() = compression;
    std::vector<Imf::Rgba> pixels(static_cast<size_t>(w) * dh, Imf::Rgba(0.5f, 0.25f, 2.0f, 1.0f));
    Imf::RgbaOutputFile file(out, header, Imf::WRITE_YC);
    file.setFrameBuffer(pixels.data() - data.min.x - static_cast<ptrdiff_t>(data.min.y) * w, 1, w);
    file.writePixels(dh);
    return out.bytes;
  }
  const int parts = layout == 5 ? 2 : 1;
  std::vector<Imf::Header> headers;
  const std::vector<std::string> names = layout == 1 ? std::vector<std::string>{"Y"}
                                         : layout == 3 ? std::vector<std::string>{"beauty.B", "beauty.G", "beauty.R"}
                                                       : std::vector<std::string>{"B", "G", "R"};
  for (int k = 0; k < parts; ++k) {
    Imf::Header header(display, data);
    header.compression() = compression;
    for (const std::string& n : names) header.channels().insert(n, Imf::Channel(type));
    if (envmap) Imf::addEnvmap(header, envmap == 1 ? Imf::ENVMAP_LATLONG : Imf::ENVMAP_CUBE);
    header.setName("part" + std::to_string(k));
    if (layout == 4) {
      header.setTileDescription(Imf::TileDescription(8, 8, static_cast<Imf::LevelMode>(in.ConsumeIntegralInRange<int>(0, 2))));
      header.setType(Imf::TILEDIMAGE);
    } else {
      header.setType(Imf::SCANLINEIMAGE);
    }
    headers.push_back(header);
  }
  const size_t size = type == Imf::HALF ? 2 : 4;
  std::vector<char> plane(size * w * dh);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<char>(in.ConsumeIntegral<uint8_t>() & 0x3f);
  Imf::MultiPartOutputFile file(out, headers.data(), parts);
  for (int k = 0; k < parts; ++k) {
    Imf::FrameBuffer frame;
    for (const std::string& n : names) {
      frame.insert(n, Imf::Slice::Make(type, plane.data(), data.min, int64_t(w), int64_t(dh), size, size * w));
    }
    if (layout == 4) {
      Imf::TiledOutputPart part(file, k);
      part.setFrameBuffer(frame);
      // Level 0 only: the others are left unwritten, which the library
      // allows in a file it closes.
      part.writeTiles(0, part.numXTiles(0) - 1, 0, part.numYTiles(0) - 1, 0, 0);
    } else {
      Imf::OutputPart part(file, k);
      part.setFrameBuffer(frame);
      part.writePixels(dh);
    }
  }
  return out.bytes;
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
    try {
      file = written(in);
    } catch (const std::exception&) {
      return 0;  // a combination the library does not write
    }
    // Changes: each a place (in the header's first bytes, mostly) and a value.
    while (in.remaining_bytes() >= 3 && !file.empty()) {
      const size_t at = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, std::min<size_t>(file.size() - 1, 400))
                                         : in.ConsumeIntegralInRange<size_t>(0, file.size() - 1);
      file[at] = in.ConsumeIntegral<uint8_t>();
    }
  } else {
    file.assign(data, data + size);
  }
  fuzz::Buffer bytes(file.size());
  fuzz::copyInto(bytes, file);
  C::ExrFile exr;
  C::ExrPlan plan;
  C::Refusal refusal = C::readExrHeader(bytes.bytes(), bytes.size(), exr);
  if (!refusal) refusal = C::planExrRead(exr, plan);
  if (refusal) {
    if (refusal.reason.empty()) std::abort();
    return 0;
  }
  const C::ExrPart& part = exr.parts[static_cast<size_t>(plan.part)];
  // Large declared sizes cost time, not coverage.
  const int64_t texels = int64_t(plan.width) * plan.height;
  if (texels > (int64_t(1) << 16) || part.decodedBytes > (int64_t(1) << 24) || part.chunkBytes > (int64_t(1) << 22)) return 0;
  fuzz::UnwrittenImage image(texels);
  int64_t nonFinite = 0;
  refusal = C::readExr(bytes.bytes(), bytes.size(), exr, plan, image.buffer.floats(), nonFinite);
  if (refusal) {
    if (refusal.reason.empty()) std::abort();
    return 0;
  }
  if (plan.anyFloat) return 0;
  image.expectWritten(plan.width, plan.height);
  return 0;
}
