// The headers of an OpenEXR file, walked from the format's published layout
// without the OpenEXR library, and the choice of what to read in them.
//
// Both readers of .exr files start here: the one over the OpenEXR library
// (exr_read.h) so that a file is refused from its header before the
// library allocates anything for it (the library sizes its buffers and
// chunk tables by what the header declares), and the bake's fallback
// decoder, which has no library to ask. Every attribute whose layout the
// library reads is checked to hold exactly what its type needs, so that
// this walk and the library's agree on where each header ends.
#ifndef LATLONG_IBL_CODECS_EXR_HEADER_H
#define LATLONG_IBL_CODECS_EXR_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/refusal.h"

namespace ibl::codecs {

enum class ExrPixel : int32_t { uint = 0, half = 1, floating = 2 };

struct ExrChannel {
  std::string name;
  ExrPixel type = ExrPixel::half;
  int32_t xSampling = 1;
  int32_t ySampling = 1;
};

// An inclusive box of pixel coordinates, as the format stores it.
struct ExrBox {
  int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;
  int64_t width() const { return int64_t(maxX) - minX + 1; }
  int64_t height() const { return int64_t(maxY) - minY + 1; }
  bool operator==(const ExrBox& o) const { return minX == o.minX && minY == o.minY && maxX == o.maxX && maxY == o.maxY; }
};

enum class ExrLevels : int { one = 0, mipmap = 1, ripmap = 2 };
enum class ExrEnvmap : int { none = -1, latlong = 0, cube = 1 };

struct ExrPart {
  std::string name;   // the "name" attribute (multi-part files)
  std::vector<ExrChannel> channels;  // in the file's order (sorted by name)
  int compression = 0;               // 0 none ... 9 DWAB, as the format numbers them
  int lineOrder = 0;
  ExrBox dataWindow, displayWindow;
  bool tiled = false;
  bool deep = false;
  uint32_t tileWidth = 0, tileHeight = 0;
  ExrLevels levels = ExrLevels::one;
  int levelRounding = 0;  // 0 down, 1 up
  ExrEnvmap envmap = ExrEnvmap::none;
  int envmapValue = -1;   // the attribute's byte, when there is one
  int64_t chunks = 0;     // chunks in the part's offset table
  // The largest block the library decodes at once, all channels: a chunk
  // of scanlines or a tile.
  int64_t chunkBytes = 0;
  // Bytes of every channel of the data window, decoded.
  int64_t decodedBytes = 0;
};

struct ExrFile {
  int32_t version = 0;
  bool multiPart = false;
  std::vector<ExrPart> parts;
  size_t tablesStart = 0;  // where the chunk offset tables start
};

// Walks the magic number, version, every header and the size of every
// chunk offset table. Refuses (corrupt) a header that is truncated or
// malformed, a file shorter than its chunk tables and the smallest chunks
// they index; (variant) a version or compression this format version does
// not define; (too large) blocks over kMaxExrChunkBytes.
constexpr int64_t kMaxExrChunkBytes = int64_t(128) << 20;
Refusal readExrHeader(const uint8_t* bytes, size_t size, ExrFile& file);

// What of the file is read, and how.
struct ExrPlan {
  enum class Colour { rgb, luminance, luminanceChroma };
  int part = 0;               // index of the part read
  int parts = 1;              // parts in the file
  std::string layer;          // "" for the channels without a layer, else the layer's name
  Colour colour = Colour::rgb;
  // The file's channels read as red, green and blue ("" when the file has
  // none: read as 0); for luminance, the Y channel in [0]; for
  // luminance-chroma, Y, RY and BY.
  std::string channels[3];
  bool anyUint = false;       // some channel read is 32-bit unsigned
  bool anyFloat = false;      // some channel read is 32-bit float
  // The image the bake gets: the display window (the data window for an
  // environment map), and where the data window's first texel lands in it
  // (negative when the data window starts outside the display window).
  int32_t width = 0, height = 0;
  int32_t offsetX = 0, offsetY = 0;
  ExrEnvmap envmap = ExrEnvmap::none;
  int32_t cubeFace = 0;       // face size of a cube map
  std::vector<std::string> notes;
};

// Picks the part (the first with colour channels and no deep data), the
// layer (the channels without a layer if they hold R, G, B or Y, else the
// first layer that does) and the channels; sizes the image from the
// display window and the envmap attribute. Refuses (variant) files without
// such channels, with subsampled colour channels other than the chroma of
// luminance-chroma images, luminance-chroma images outside the first part,
// cube maps that are not N x 6N, and images past checkImageSize.
Refusal planExrRead(const ExrFile& file, ExrPlan& plan);

// Lines of scanlines per chunk for each compression (1 ... 256).
int exrLinesPerChunk(int compression);
// "ZIP", "PIZ", ... for each compression.
const char* exrCompressionName(int compression);

}  // namespace ibl::codecs

#endif
