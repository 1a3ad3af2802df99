#include "codecs/exr_read.h"

#include <ImfArray.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <Iex.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "codecs/exr_envmap.h"
#include "runtime/parallel.h"

namespace ibl::codecs {

namespace {

// The file's bytes as the library's input stream, read in place: the
// library takes pointers into them instead of copying (memory-mapped
// reads), and allocates no buffers of its own for compressed data.
class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : Imf::IStream("input"), data_(data), size_(size) {}
  bool isMemoryMapped() const override { return true; }
  bool read(char c[], int n) override {
    std::memcpy(c, take(n), static_cast<size_t>(n));
    return pos_ < size_;
  }
  char* readMemoryMapped(int n) override { return const_cast<char*>(reinterpret_cast<const char*>(take(n))); }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  const uint8_t* take(int n) {
    if (n < 0 || pos_ > size_ || static_cast<uint64_t>(n) > size_ - pos_) throw Iex::InputExc("the file is truncated");
    const uint8_t* p = data_ + pos_;
    pos_ += static_cast<uint64_t>(n);
    return p;
  }
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// The library's pool gets a thread per CPU of the process (as the module's
// own pool, runtime/parallel.h), and its header checks take no image larger
// than the readers do.
void setUpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::setGlobalThreadCount(ibl::workerCount());
    Imf::Header::setMaxImageSize(static_cast<int>(kMaxSide), static_cast<int>(kMaxSide));
    Imf::Header::setMaxTileSize(static_cast<int>(kMaxSide), static_cast<int>(kMaxSide));
  });
}

// Threads for one file: the library keeps two blocks' buffers per thread
// (compressed and decoded), so files of very large blocks get fewer.
int threadsFor(const ExrPart& part) {
  const int64_t budget = std::max<int64_t>(int64_t(256) << 20, part.decodedBytes);
  const int64_t each = std::max<int64_t>(1, 4 * part.chunkBytes);
  return static_cast<int>(std::clamp<int64_t>(budget / each, 1, ibl::workerCount()));
}

// The library's messages name the stream (the bake names the file itself)
// and end in a full stop; "Error reading pixel data ... . Why." becomes
// "its pixel data is damaged: why".
std::string libraryReason(const char* what) {
  std::string text = what ? what : "";
  for (const char* noise : {" from image file \"input\"", " in image file \"input\"", " of image file \"input\"",
                            " image file \"input\"", " file \"input\""}) {
    for (size_t at; (at = text.find(noise)) != std::string::npos;) text.erase(at, std::strlen(noise));
  }
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  for (const char* lead : {"Cannot read. ", "Cannot open. "}) {
    if (text.compare(0, std::strlen(lead), lead) == 0) text.erase(0, std::strlen(lead));
  }
  const char* pixels = "Error reading pixel data. ";
  if (text.compare(0, std::strlen(pixels), pixels) == 0) text = "its pixel data is damaged: " + text.substr(std::strlen(pixels));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text.empty() ? "the OpenEXR library cannot read it" : text;
}

// The name of a channel of the layer read, for channels the file lacks: the
// library fills those with 0.
std::string missingName(const ExrPlan& plan, const char* base) {
  return plan.layer.empty() ? std::string(base) : plan.layer + "." + base;
}

// Reads rows [y0, y1) of the data window (file coordinates) as RGB floats
// into `out`, `rowFloats` floats from one row to the next.
using RowReader = std::function<void(int32_t y0, int32_t y1, float* out, size_t rowFloats)>;

RowReader channelRows(Imf::InputPart& in, const ExrPlan& plan, const ExrBox& data) {
  return [&in, &plan, data](int32_t y0, int32_t y1, float* out, size_t rowFloats) {
    Imf::FrameBuffer frame;
    const Imath::V2i origin(data.minX, y0);
    const int colours = plan.colour == ExrPlan::Colour::luminance ? 1 : 3;
    static const char* kBase[] = {"R", "G", "B"};
    for (int k = 0; k < colours; ++k) {
      const std::string name = plan.channels[k].empty() ? missingName(plan, kBase[k]) : plan.channels[k];
      frame.insert(name, Imf::Slice::Make(Imf::FLOAT, out + k, origin, data.width(), int64_t(y1) - y0, 3 * sizeof(float),
                                          rowFloats * sizeof(float)));
    }
    in.setFrameBuffer(frame);
    in.readPixels(y0, y1 - 1);
  };
}

RowReader rgbaRows(Imf::RgbaInputFile& in, const ExrBox& data) {
  return [&in, data](int32_t y0, int32_t y1, float* out, size_t rowFloats) {
    const int64_t width = data.width();
    constexpr int32_t kBand = 64;
    std::vector<Imf::Rgba> band(static_cast<size_t>(width) * std::min(kBand, y1 - y0));
    for (int32_t from = y0; from < y1; from += kBand) {
      const int32_t to = std::min(y1, from + kBand);
      // The frame buffer's origin is texel (data.minX, from).
      const intptr_t base = reinterpret_cast<intptr_t>(band.data()) -
                            static_cast<intptr_t>(sizeof(Imf::Rgba)) * (data.minX + int64_t(from) * width);
      in.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, static_cast<size_t>(width));
      in.readPixels(from, to - 1);
      for (int32_t y = from; y < to; ++y) {
        const Imf::Rgba* src = band.data() + static_cast<size_t>(y - from) * width;
        float* dst = out + static_cast<size_t>(y - y0) * rowFloats;
        for (int64_t x = 0; x < width; ++x) {
          dst[3 * x] = src[x].r;
          dst[3 * x + 1] = src[x].g;
          dst[3 * x + 2] = src[x].b;
        }
      }
    }
  };
}

}  // namespace

Refusal readExr(const uint8_t* bytes, size_t size, const ExrFile& file, const ExrPlan& plan, float* rgb,
                int64_t& nonFinite) {
  nonFinite = 0;
  setUpLibrary();
  const ExrPart& part = file.parts[static_cast<size_t>(plan.part)];
  const ExrBox& data = part.dataWindow;
  const int32_t width = plan.width, height = plan.height;
  const int64_t dataWidth = data.width(), dataHeight = data.height();
  const size_t rowFloats = 3 * static_cast<size_t>(width);
  const int threads = threadsFor(part);
  auto differs = [] { return Refusal::corrupt("the OpenEXR library reads its header differently"); };
  try {
    MemoryStream stream(bytes, size);
    std::unique_ptr<Imf::RgbaInputFile> rgbaFile;
    std::unique_ptr<Imf::MultiPartInputFile> multiPart;
    std::unique_ptr<Imf::InputPart> input;
    RowReader readRows;
    if (plan.colour == ExrPlan::Colour::luminanceChroma) {
      rgbaFile = std::make_unique<Imf::RgbaInputFile>(stream, plan.layer, threads);
      const Imath::Box2i dw = rgbaFile->dataWindow();
      if (dw.min.x != data.minX || dw.min.y != data.minY || dw.max.x != data.maxX || dw.max.y != data.maxY) return differs();
      readRows = rgbaRows(*rgbaFile, data);
    } else {
      multiPart = std::make_unique<Imf::MultiPartInputFile>(stream, threads);
      if (multiPart->parts() != plan.parts) return differs();
      input = std::make_unique<Imf::InputPart>(*multiPart, plan.part);
      const Imath::Box2i dw = input->header().dataWindow();
      if (dw.min.x != data.minX || dw.min.y != data.minY || dw.max.x != data.maxX || dw.max.y != data.maxY) return differs();
      readRows = channelRows(*input, plan, data);
    }

    // Where the data window lands: [x0, x1) x [y0, y1) of the image.
    int64_t x0 = plan.offsetX, y0 = plan.offsetY, x1 = x0 + dataWidth, y1 = y0 + dataHeight;
    if (plan.envmap == ExrEnvmap::cube) {
      std::vector<float> cube(static_cast<size_t>(dataWidth) * dataHeight * 3);
      readRows(data.minY, data.maxY + 1, cube.data(), 3 * static_cast<size_t>(dataWidth));
      ibl::parallelFor((height + 7) / 8, [&](int64_t band) {
        const int32_t first = static_cast<int32_t>(8 * band);
        cubeToLatlongRows(cube.data(), plan.cubeFace, rgb, first, std::min(height, first + 8));
      });
      x0 = y0 = 0;
      x1 = width;
      y1 = height;
    } else if (x0 >= 0 && y0 >= 0 && x1 <= width && y1 <= height) {
      readRows(data.minY, data.maxY + 1, rgb + static_cast<size_t>(y0) * rowFloats + 3 * x0, rowFloats);
    } else {
      // Only the part of the data window inside the display window is kept,
      // read a band of rows at a time.
      const int64_t keepX0 = std::max<int64_t>(x0, 0), keepX1 = std::min<int64_t>(x1, width);
      const int64_t fileY0 = data.minY + std::max<int64_t>(0, -y0);
      const int64_t fileY1 = data.minY + std::min<int64_t>(dataHeight, height - y0);
      constexpr int32_t kBand = 64;
      std::vector<float> band(3 * static_cast<size_t>(dataWidth) * kBand);
      for (int64_t from = fileY0; from < fileY1 && keepX0 < keepX1; from += kBand) {
        const int64_t to = std::min<int64_t>(fileY1, from + kBand);
        readRows(static_cast<int32_t>(from), static_cast<int32_t>(to), band.data(), 3 * static_cast<size_t>(dataWidth));
        for (int64_t y = from; y < to; ++y) {
          const float* src = band.data() + 3 * static_cast<size_t>(dataWidth) * (y - from) + 3 * (keepX0 - x0);
          float* dst = rgb + rowFloats * static_cast<size_t>(y - data.minY + y0) + 3 * keepX0;
          std::memcpy(dst, src, sizeof(float) * 3 * static_cast<size_t>(keepX1 - keepX0));
        }
      }
      x0 = keepX0;
      x1 = keepX1;
      y0 = std::max<int64_t>(y0, 0);
      y1 = std::min<int64_t>(y1, height);
    }

    // Then, row by row on the pool: grey from Y, the latitude-longitude
    // turn, zero where the data window does not reach, and the count of
    // non-finite floats.
    std::atomic<int64_t> bad{0};
    std::atomic<bool> noMemory{false};
    const bool grey = plan.colour == ExrPlan::Colour::luminance;
    const bool turn = plan.envmap == ExrEnvmap::latlong;
    ibl::parallelFor(height, [&](int64_t i) {
      float* row = rgb + rowFloats * static_cast<size_t>(i);
      if (i < y0 || i >= y1 || x0 >= x1) {
        std::memset(row, 0, sizeof(float) * rowFloats);
        return;
      }
      std::memset(row, 0, sizeof(float) * 3 * static_cast<size_t>(x0));
      std::memset(row + 3 * x1, 0, sizeof(float) * 3 * static_cast<size_t>(width - x1));
      if (grey) {
        for (int64_t j = x0; j < x1; ++j) row[3 * j + 1] = row[3 * j + 2] = row[3 * j];
      }
      if (turn) {
        try {
          std::vector<float> copy(row, row + rowFloats);
          turnLatlongRow(copy.data(), row, width);
        } catch (const std::bad_alloc&) {
          noMemory = true;
        }
      }
      int64_t count = 0;
      for (size_t k = 0; k < rowFloats; ++k) count += !std::isfinite(row[k]);
      if (count) bad += count;
    }, nullptr, 64);
    if (noMemory) return Refusal::tooLarge("there is not enough memory to read it");
    nonFinite = bad.load();
  } catch (const std::bad_alloc&) {
    return Refusal::tooLarge("there is not enough memory to read it");
  } catch (const std::exception& error) {
    return Refusal::corrupt(libraryReason(error.what()));
  }
  return {};
}

}  // namespace ibl::codecs
