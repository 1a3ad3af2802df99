/*
 * Parses the header of an OpenEXR file and decides what to read from it, without decoding a texel.
 * readExrHeader comes first: it walks the attributes of each part, checks them against their types
 * and works out how many chunks the file must hold. planExrRead then takes the resulting ExrFile
 * and picks one part, one layer and its channels, along with the panorama's size and notes on what
 * is left out. A Refusal that tests true stops either step and is passed straight up; an empty one
 * means success. Sizes come from the file, so they are computed with arithmetic that saturates
 * instead of overflowing.
 */
#include "codecs/exr_header.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ibl::codecs {

namespace {

// 2^61 - 1, the value at which sizes saturate. A real file is far smaller, so a saturated total
// simply fails the comparison with the file's size.
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 4;

// a * b, or kHuge when that is larger (both at least 0).
int64_t times(int64_t a, int64_t b) {
  // Also keeps the division below from dividing by 0.
  if (a == 0 || b == 0) return 0;
  return a > kHuge / b ? kHuge : a * b;
}
// The sum with the same ceiling. Both terms must lie in [0, kHuge], which results of times and
// plus do; the test subtracts so that it cannot overflow itself.
int64_t plus(int64_t a, int64_t b) { return a > kHuge - b ? kHuge : a + b; }

int64_t bytesOf(ExrPixel type) { return type == ExrPixel::half ? 2 : 4; }

// Reads little-endian values and names from the header bytes; any read past
// the end marks the cursor as short.
struct Cursor {
  // Next byte to read. It never passes `end`, which `has` relies on when it takes the difference
  // as unsigned.
  const uint8_t* p;
  const uint8_t* end;
  // Stays set once a read has run out, so a caller can read several fields in a row and test it
  // once at the end.
  bool shortRead = false;

  bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
  uint32_t u32() {
    if (!has(4)) {
      // Moving to the end makes later reads fail too, so no field is assembled from leftover
      // bytes. The 0 returned is a placeholder, not data.
      shortRead = true;
      p = end;
      return 0;
    }
    // Built byte by byte, so neither the alignment of p nor the machine's byte order matters.
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    return v;
  }
  // Sizes and counts with the top bit set come out negative, which is why callers test for values
  // below 0.
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint8_t u8() {
    if (!has(1)) {
      shortRead = true;
      return 0;
    }
    return *p++;
  }
  // A name ended by a zero byte, at most `longest` bytes; false when the
  // zero is missing (past the end, or after `longest` bytes).
  bool name(std::string& out, size_t longest) {
    // One byte more than the longest name, to leave room for its zero: with `longest` 31, up to 32
    // bytes are searched.
    const size_t room = std::min(static_cast<size_t>(end - p), longest + 1);
    const void* zero = std::memchr(p, 0, room);
    if (zero == nullptr) {
      // Fewer bytes than the limit were left, so the data ran out; otherwise the name is merely
      // too long. The cursor stays where it was in both cases.
      if (room < longest + 1) shortRead = true;
      return false;
    }
    const size_t n = static_cast<const uint8_t*>(zero) - p;
    out.assign(reinterpret_cast<const char*>(p), n);
    // Steps over the zero as well. An empty name therefore consumes one byte, which is how lists
    // of attributes and channels end.
    p += n + 1;
    return true;
  }
};

// Sizes of the attribute types the library reads as fixed records.
int64_t fixedSize(const std::string& type) {
  static const struct {
    const char* name;
    int64_t size;
  } kTypes[] = {{"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"double", 8},
                {"envmap", 1}, {"float", 4}, {"int", 4}, {"keycode", 28}, {"lineOrder", 1}, {"m33f", 36},
                {"m33d", 72}, {"m44f", 64}, {"m44d", 128}, {"rational", 8}, {"tiledesc", 9}, {"timecode", 8},
                {"v2i", 8}, {"v2f", 8}, {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24},
                {"deepImageState", 1}};
  for (const auto& t : kTypes) {
    if (type == t.name) return t.size;
  }
  // Not a fixed record: readPart passes such a value to variableFits instead.
  return -1;
}

// The type each standard attribute must have.
const char* standardType(const std::string& name) {
  static const struct {
    const char* name;
    const char* type;
  } kStandard[] = {{"channels", "chlist"}, {"compression", "compression"}, {"dataWindow", "box2i"},
                   {"displayWindow", "box2i"}, {"lineOrder", "lineOrder"}, {"pixelAspectRatio", "float"},
                   {"screenWindowCenter", "v2f"}, {"screenWindowWidth", "float"}, {"tiles", "tiledesc"},
                   {"envmap", "envmap"}, {"name", "string"}, {"type", "string"}, {"chunkCount", "int"},
                   {"version", "int"}};
  for (const auto& s : kStandard) {
    if (name == s.name) return s.type;
  }
  // Not a standard attribute, so any type is accepted for it.
  return nullptr;
}

Refusal truncated() { return Refusal::corrupt("the header is truncated or damaged"); }

// A name from the file as a message shows it: printable ASCII, 40 bytes.
std::string shown(const std::string& name) {
  std::string out;
  // Bytes outside printable ASCII turn into '?', one for each byte, so a name cannot put control
  // characters into a message.
  for (char c : name.substr(0, 40)) out += static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f ? c : '?';
  return name.size() > 40 ? out + "..." : out;
}

// The chunk list attribute, which must fill its value exactly.
bool readChannels(const uint8_t* value, size_t size, size_t longest, std::vector<ExrChannel>& channels) {
  Cursor c{value, value + size};
  channels.clear();
  for (;;) {
    std::string name;
    // Covers both a name over the limit and a list without its closing empty name.
    if (!c.name(name, longest)) return false;
    if (name.empty()) break;
    ExrChannel channel;
    channel.name = name;
    const int32_t type = c.i32();
    c.u32();  // pLinear and three reserved bytes
    channel.xSampling = c.i32();
    channel.ySampling = c.i32();
    // A single test is enough for all the reads above, as shortRead is sticky. Sampling must be at
    // least 1 because sizeChunks and readPart divide by it, and the type must be one of the three
    // that ExrPixel is cast from.
    if (c.shortRead || type < 0 || type > 2 || channel.xSampling < 1 || channel.ySampling < 1) return false;
    channel.type = static_cast<ExrPixel>(type);
    channels.push_back(channel);
  }
  // Bytes left after the closing empty name mean that the size and the content disagree.
  return c.p == c.end;
}

// The variable-size types the library reads field by field: their fields
// must fill the value exactly.
bool variableFits(const std::string& type, const uint8_t* value, size_t size) {
  Cursor c{value, value + size};
  if (type == "stringvector") {
    while (c.p < c.end) {
      const int32_t n = c.i32();
      // The length is checked against the bytes left before the cursor moves by it. Each pass
      // consumes at least the 4 bytes of the length, so the loop ends; an empty value is an empty
      // list.
      if (c.shortRead || n < 0 || !c.has(static_cast<size_t>(n))) return false;
      c.p += n;
    }
    return true;
  }
  if (type == "floatvector") return size % 4 == 0;
  if (type == "preview") {
    const uint64_t w = c.u32(), h = c.u32();
    if (c.shortRead) return false;
    // Two sizes were read without running short, so size is at least 8 here and the subtraction
    // cannot wrap.
    const uint64_t room = (size - 8) / 4;
    // Four bytes per preview texel. Testing w against room / h first keeps w * h from overflowing:
    // a 2 x 3 preview takes 8 + 24 bytes, room is 6, and 2 <= 6 / 3 holds.
    return (size - 8) % 4 == 0 && (h == 0 ? room == 0 : w <= room / h && w * h == room);
  }
  return true;  // strings, manifests and types the library keeps opaque
}

// Needs 16 readable bytes at v; readPart has checked the attribute's size by then. The order is
// the two minima, then the two maxima.
ExrBox box(const uint8_t* v) {
  Cursor c{v, v + 16};
  ExrBox b;
  b.minX = c.i32();
  b.minY = c.i32();
  b.maxX = c.i32();
  b.maxY = c.i32();
  return b;
}

// Size of level l of a side of `size` texels.
int64_t levelSize(int64_t size, int l, int rounding) {
  const int64_t b = int64_t(1) << l;
  int64_t s = size / b;
  // Rounding 1 rounds up, anything else down: a side of 5 at level 1 is 3 or 2. The line below
  // keeps small sides at 1 once the longer side has more levels.
  if (rounding == 1 && s * b < size) s += 1;
  return std::max<int64_t>(s, 1);
}

// Levels until a side reaches 1, the full size included. A side of 5 has 3 levels rounding down
// (5, 2, 1) and 4 rounding up (5, 3, 2, 1).
int levelCount(int64_t size, int rounding) {
  int n = 0;
  while ((int64_t(1) << (n + 1)) <= size) ++n;       // floor(log2 size)
  if (rounding == 1 && (int64_t(1) << n) < size) ++n;  // ceil
  return n + 1;
}

// Tiles along one side over its levels (ripmap) or at level l.
int64_t tilesAlong(int64_t size, uint32_t tile, int l, int rounding) {
  const int64_t s = levelSize(size, l, rounding);
  // Rounded up, since a partly filled tile at the edge is still a tile: 300 texels in tiles of 256
  // take 2.
  return (s + tile - 1) / tile;
}

// Chunks, the largest decoded block and the decoded bytes of a part whose
// attributes are read.
void sizeChunks(ExrPart& part) {
  // Needs the windows, sampling and tile sizes to have been checked, as it divides by them without
  // looking. For 1024 x 512 texels, three half channels and ZIP's 16 lines, a line is 6144 bytes,
  // a chunk 98304, and there are 32 chunks.
  const int64_t w = part.dataWindow.width(), h = part.dataWindow.height();
  int64_t pixelBytes = 0, lineBytes = 0, decoded = 0;
  for (const ExrChannel& ch : part.channels) {
    pixelBytes += bytesOf(ch.type);
    // Rounded up here, whereas `decoded` divides exactly, because readPart has refused windows
    // that the sampling does not divide.
    lineBytes = plus(lineBytes, times(bytesOf(ch.type), (w + ch.xSampling - 1) / ch.xSampling));
    decoded = plus(decoded, times(times(bytesOf(ch.type), w / ch.xSampling), h / ch.ySampling));
  }
  part.decodedBytes = decoded;
  if (!part.tiled) {
    const int lines = exrLinesPerChunk(part.compression);
    // The last chunk may hold fewer lines than the others, but chunkBytes below counts a full one,
    // which makes it the upper bound.
    part.chunks = (h + lines - 1) / lines;
    part.chunkBytes = times(lineBytes, lines);
    return;
  }
  // No sampling enters here: tiled parts with sampled channels were refused earlier.
  part.chunkBytes = times(times(pixelBytes, part.tileWidth), part.tileHeight);
  const int r = part.levelRounding;
  if (part.levels == ExrLevels::one) {
    part.chunks = times(tilesAlong(w, part.tileWidth, 0, r), tilesAlong(h, part.tileHeight, 0, r));
  } else if (part.levels == ExrLevels::mipmap) {
    // One chain of levels for both sides, as long as the larger side needs. For 1024 x 512 in
    // tiles of 256, rounding down, 11 levels give 8 + 2 + nine single tiles = 19 chunks.
    const int n = levelCount(std::max(w, h), r);
    int64_t sum = 0;
    for (int l = 0; l < n; ++l) sum = plus(sum, times(tilesAlong(w, part.tileWidth, l, r), tilesAlong(h, part.tileHeight, l, r)));
    part.chunks = sum;
  } else {
    // A ripmap pairs each width level with each height level, so the total is the product of two
    // sums. The same 1024 x 512 image has 15 tiles across its levels and 11 down, 165 chunks.
    int64_t across = 0, down = 0;
    for (int l = 0, n = levelCount(w, r); l < n; ++l) across = plus(across, tilesAlong(w, part.tileWidth, l, r));
    for (int l = 0, n = levelCount(h, r); l < n; ++l) down = plus(down, tilesAlong(h, part.tileHeight, l, r));
    part.chunks = times(across, down);
  }
}

// The corners are inclusive, so equal ones are a box of one texel and pass.
bool validBox(const ExrBox& b) {
  return b.maxX >= b.minX && b.maxY >= b.minY;
}

// Reads the attributes of one header into `part`; `c` is left after its
// closing zero byte. `empty` is set for the empty header that ends a
// multi-part list.
Refusal readPart(Cursor& c, const ExrFile& file, bool longNames, bool singleTiled, ExrPart& part, bool& empty) {
  // The limit without long names also holds for channel names, through readChannels.
  const size_t longest = longNames ? 255 : 31;
  bool seen[8] = {};
  // The first five must stay in the order of kRequired below, which is indexed with the same
  // numbers.
  enum { kChannels, kCompression, kData, kDisplay, kLineOrder, kTiles, kType, kChunkCount };
  std::string type;
  int64_t chunkCount = -1;
  int attributes = 0;
  empty = false;
  for (;;) {
    std::string name;
    if (!c.name(name, 255)) return truncated();
    if (name.empty()) break;
    ++attributes;
    std::string typeName;
    if (!c.name(typeName, 255)) return truncated();
    // Names are read with the wide limit first, so that one of 32 to 255 bytes gets this message
    // and not the one for a truncated header.
    if (!longNames && (name.size() > 31 || typeName.size() > 31)) {
      return Refusal::corrupt("an attribute name is longer than 31 bytes in a file without long names");
    }
    const int32_t size = c.i32();
    if (c.shortRead || size < 0 || !c.has(static_cast<size_t>(size))) return truncated();
    const uint8_t* value = c.p;
    // The cursor moves past the whole value now, so whatever the branches below read of it, the
    // next attribute starts in the right place.
    c.p += size;
    const char* expected = standardType(name);
    // Together with the size check that follows, this lets the branches below read value[0], 16
    // bytes of a box or 9 of a tile description without checking bounds again.
    if (expected != nullptr && typeName != expected) {
      return Refusal::corrupt("its \"" + name + "\" attribute is of type " + shown(typeName) + ", not " + expected);
    }
    const int64_t fixed = fixedSize(typeName);
    if (fixed >= 0 ? size != fixed : !variableFits(typeName, value, static_cast<size_t>(size))) {
      return Refusal::corrupt("its \"" + shown(name) + "\" attribute (" + shown(typeName) + ") has " + std::to_string(size) +
                              " bytes, which its type does not take");
    }
    // An attribute given twice overwrites the earlier one. Names that match no branch have been
    // checked for size and are then ignored.
    if (name == "channels") {
      if (!readChannels(value, static_cast<size_t>(size), longest, part.channels)) {
        return Refusal::corrupt("its channel list is damaged");
      }
      seen[kChannels] = true;
    } else if (name == "compression") {
      part.compression = value[0];
      seen[kCompression] = true;
    } else if (name == "dataWindow") {
      part.dataWindow = box(value);
      seen[kData] = true;
    } else if (name == "displayWindow") {
      part.displayWindow = box(value);
      seen[kDisplay] = true;
    } else if (name == "lineOrder") {
      part.lineOrder = value[0];
      seen[kLineOrder] = true;
    } else if (name == "tiles") {
      Cursor t{value, value + 9};
      part.tileWidth = t.u32();
      part.tileHeight = t.u32();
      const uint8_t mode = t.u8();
      // One byte carries both: the low four bits are the kind of levels, the high four the
      // rounding. 0x11 gives kind 1 with rounding 1.
      part.levels = static_cast<ExrLevels>(mode & 0x0f);
      part.levelRounding = mode >> 4;
      if (part.tileWidth < 1 || part.tileHeight < 1 || part.tileWidth > 0x7fffffffu || part.tileHeight > 0x7fffffffu ||
          (mode & 0x0f) > 2 || (mode >> 4) > 1) {
        return Refusal::corrupt("its tile description is damaged");
      }
      seen[kTiles] = true;
    } else if (name == "envmap") {
      part.envmapValue = value[0];
    } else if (name == "name") {
      part.name.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(size));
    } else if (name == "type") {
      type.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(size));
      seen[kType] = true;
    } else if (name == "chunkCount") {
      Cursor n{value, value + 4};
      chunkCount = n.i32();
      seen[kChunkCount] = true;
    }
  }
  // The closing zero came first, so there was no header here at all. The caller decides whether
  // that is allowed.
  if (attributes == 0) {
    empty = true;
    return {};
  }
  static const char* kRequired[] = {"channels", "compression", "dataWindow", "displayWindow", "lineOrder"};
  for (int k = 0; k < 5; ++k) {
    if (!seen[k]) return Refusal::corrupt(std::string("the header has no \"") + kRequired[k] + "\" attribute");
  }
  if (file.multiPart && (!seen[kType] || !seen[kChunkCount] || part.name.empty())) {
    return Refusal::corrupt("a part of the multi-part file has no name, type or chunkCount attribute");
  }
  // Where there is a type attribute it decides the kind of part; the tiled flag of the version
  // field is used only without one.
  if (seen[kType]) {
    if (type == "deepscanline" || type == "deeptile") {
      part.deep = true;
      part.tiled = type == "deeptile";
    } else if (type == "tiledimage") {
      part.tiled = true;
    } else if (type != "scanlineimage") {
      return Refusal::variant("part type \"" + shown(type) + "\" is not read");
    }
  } else {
    part.tiled = singleTiled;
  }
  if (part.tiled && !seen[kTiles]) return Refusal::corrupt("a tiled image has no \"tiles\" attribute");
  if (part.compression > 9) return Refusal::variant("compression " + std::to_string(part.compression) + " is not read");
  if (part.lineOrder > 2) return Refusal::corrupt("its line order is damaged");
  // An empty window would give sizes of 0 or less to the sampling checks and chunk counts below.
  if (!validBox(part.dataWindow) || !validBox(part.displayWindow)) {
    return Refusal::corrupt("its data or display window is empty");
  }
  if (part.envmapValue == 0) part.envmap = ExrEnvmap::latlong;
  if (part.envmapValue == 1) part.envmap = ExrEnvmap::cube;
  for (const ExrChannel& ch : part.channels) {
    // The library's rules for sampled channels.
    if (part.dataWindow.minX % ch.xSampling != 0 || part.dataWindow.minY % ch.ySampling != 0 ||
        part.dataWindow.width() % ch.xSampling != 0 || part.dataWindow.height() % ch.ySampling != 0 ||
        (part.tiled && (ch.xSampling != 1 || ch.ySampling != 1))) {
      return Refusal::corrupt("channel " + shown(ch.name) + "'s sampling does not fit the data window");
    }
  }
  // The chunks of a deep part are not worked out from its window but taken from the attribute. It
  // returns before the size checks, and planExrRead passes over deep parts.
  if (part.deep) {
    if (chunkCount < 0) return Refusal::corrupt("a deep part has no chunk count");
    part.chunks = chunkCount;
    return {};
  }
  // Before anything is sized by it.
  if (Refusal size = checkImageSize(part.dataWindow.width(), part.dataWindow.height())) return size;
  sizeChunks(part);
  // Where the attribute is given it must agree with the computed count, so the rest of the reader
  // can rely on part.chunks.
  if (seen[kChunkCount] && chunkCount != part.chunks) {
    return Refusal::corrupt("its chunkCount attribute (" + std::to_string(chunkCount) + ") does not match its data window (" +
                            std::to_string(part.chunks) + " chunks)");
  }
  return {};
}

}  // namespace

// Lines stored together in one chunk of a scan line image. sizeChunks divides by this, so the
// default has to be at least 1.
int exrLinesPerChunk(int compression) {
  switch (compression) {
    case 3: case 5: return 16;          // ZIP, PXR24
    case 4: case 6: case 7: case 8: return 32;  // PIZ, B44, B44A, DWAA
    case 9: return 256;                 // DWAB
    default: return 1;                  // none, RLE, ZIPS
  }
}

const char* exrCompressionName(int compression) {
  static const char* kNames[] = {"none", "RLE", "ZIPS", "ZIP", "PIZ", "PXR24", "B44", "B44A", "DWAA", "DWAB"};
  return compression >= 0 && compression <= 9 ? kNames[compression] : "unknown";
}

Refusal readExrHeader(const uint8_t* bytes, size_t size, ExrFile& file) {
  file = ExrFile();
  // The size test comes first, so that the magic number and the version field behind it are both
  // there to read.
  if (size < 8 || bytes[0] != 0x76 || bytes[1] != 0x2f || bytes[2] != 0x31 || bytes[3] != 0x01) {
    return Refusal::corrupt("it does not start with the OpenEXR magic number");
  }
  Cursor c{bytes + 4, bytes + size};
  file.version = c.i32();
  // The low byte is the version, the rest are flags: 0x00000202 is version 2 with the single tiled
  // flag.
  if ((file.version & 0xff) != 2) {
    return Refusal::variant("OpenEXR file version " + std::to_string(file.version & 0xff) + " is not read (only 2)");
  }
  const int32_t flags = file.version & ~0xff;
  // An unknown flag may change the layout of what follows, so it is refused instead of ignored.
  if (flags & ~(0x200 | 0x400 | 0x800 | 0x1000)) return Refusal::variant("its version field has flags this reader does not know");
  const bool singleTiled = flags & 0x200;
  const bool longNames = flags & 0x400;
  const bool deepSingle = flags & 0x800;
  file.multiPart = flags & 0x1000;
  if (file.multiPart && singleTiled) return Refusal::corrupt("its version field marks a multi-part file as tiled");
  for (;;) {
    ExrPart part;
    bool empty = false;
    if (Refusal r = readPart(c, file, longNames, singleTiled, part, empty)) return r;
    if (empty) {
      // An empty header only means something as the end of a multi-part list with at least one
      // part. Past this point file.parts is therefore never empty.
      if (!file.multiPart || file.parts.empty()) return truncated();
      break;
    }
    if (!file.multiPart && deepSingle && !part.deep) {
      part.deep = true;  // a single deep part, typed or not
      if (part.chunks <= 0) return Refusal::corrupt("a deep part has no chunk count");
    }
    file.parts.push_back(std::move(part));
    // A single-part file has no empty header after its own; reading on would take its offset table
    // for attributes.
    if (!file.multiPart) break;
    if (file.parts.size() > 4096) return Refusal::corrupt("it has more parts than any file written");
  }
  // The cursor stands just after the last header, where the offset tables begin.
  file.tablesStart = static_cast<size_t>(c.p - bytes);
  // The offset tables, then at least the header of every chunk they index.
  int64_t tableBytes = 0, chunkBytes = 0;
  for (const ExrPart& part : file.parts) {
    const int64_t smallest = (file.multiPart ? 4 : 0) + (part.tiled ? 20 : 8) + (part.deep ? 24 : 0);
    // Eight bytes of offset for each chunk. The products saturate, so a huge declared count fails
    // the test below instead of wrapping to a small one.
    tableBytes = plus(tableBytes, times(part.chunks, 8));
    chunkBytes = plus(chunkBytes, times(part.chunks, smallest));
  }
  const int64_t rest = static_cast<int64_t>(size - file.tablesStart);
  // Checked before anything is allocated by these counts. 32 scan line chunks in a single-part
  // file need at least 256 bytes of table and 256 of chunk headers, so 512 after the header.
  if (plus(tableBytes, chunkBytes) > rest) {
    return Refusal::corrupt("the file is truncated: shorter than the chunks its header declares");
  }
  for (const ExrPart& part : file.parts) {
    // Applies to parts that would not be read as well, since the part is chosen only in
    // planExrRead.
    if (!part.deep && part.chunkBytes > kMaxExrChunkBytes) {
      return Refusal::tooLarge("its blocks of " + std::to_string(part.chunkBytes >> 20) +
                               " MiB decoded are larger than this reader takes (" +
                               std::to_string(kMaxExrChunkBytes >> 20) + " MiB)");
    }
  }
  return {};
}

namespace {

std::string layerOf(const std::string& name) {
  // The last dot separates the layer, so layers can nest: "a.b.R" is channel R of layer "a.b", and
  // a name without a dot belongs to the empty layer.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string baseOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

const ExrChannel* channelIn(const ExrPart& part, const std::string& layer, const char* base) {
  // An empty layer adds no dot, so "R" is looked up as it stands. The match is exact and
  // case-sensitive.
  const std::string full = layer.empty() ? std::string(base) : layer + "." + base;
  for (const ExrChannel& ch : part.channels) {
    if (ch.name == full) return &ch;
  }
  return nullptr;
}

// RY and BY do not count: chroma alone does not make a layer readable.
bool hasColour(const ExrPart& part, const std::string& layer) {
  for (const char* base : {"R", "G", "B", "Y"}) {
    if (channelIn(part, layer, base)) return true;
  }
  return false;
}

// The layers of a part that hold colour: the one without a name first, then
// the others in the order of the channel list.
std::vector<std::string> colourLayers(const ExrPart& part) {
  std::vector<std::string> layers;
  if (hasColour(part, "")) layers.push_back("");
  for (const ExrChannel& ch : part.channels) {
    const std::string layer = layerOf(ch.name);
    // Skips the empty layer, already handled above, and layers listed before, so each appears once
    // however many colour channels it has.
    if (layer.empty() || std::find(layers.begin(), layers.end(), layer) != layers.end()) continue;
    const std::string base = baseOf(ch.name);
    if ((base == "R" || base == "G" || base == "B" || base == "Y") && hasColour(part, layer)) layers.push_back(layer);
  }
  return layers;
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

Refusal planExrRead(const ExrFile& file, ExrPlan& plan) {
  plan = ExrPlan();
  plan.parts = static_cast<int>(file.parts.size());
  // -1 until a part is found. The first part that is not deep and holds colour wins, and `layers`
  // keeps that part's layers after the break.
  plan.part = -1;
  std::vector<std::string> layers;
  for (size_t i = 0; i < file.parts.size(); ++i) {
    if (file.parts[i].deep) continue;
    layers = colourLayers(file.parts[i]);
    if (!layers.empty()) {
      plan.part = static_cast<int>(i);
      break;
    }
  }
  if (plan.part < 0) {
    // Two different reasons for finding nothing, so a file of deep parts is not reported as
    // lacking colour channels.
    const bool allDeep = std::all_of(file.parts.begin(), file.parts.end(), [](const ExrPart& p) { return p.deep; });
    if (allDeep) return Refusal::variant("it holds deep data, which is not read");
    std::string names;
    int listed = 0;
    for (const ExrPart& part : file.parts) {
      for (const ExrChannel& ch : part.channels) {
        // Names the first eight channels but counts them all, so that the dots can be added when
        // there are more.
        if (listed < 8) names += (listed ? ", " : "") + shown(ch.name);
        ++listed;
      }
    }
    if (listed > 8) names += ", ...";
    return Refusal::variant("it has no R, G, B or Y channel" + (listed ? " (channels " + names + ")" : std::string()));
  }
  const ExrPart& part = file.parts[static_cast<size_t>(plan.part)];
  // The nameless layer when it has colour, otherwise the first in channel order. The loop above
  // stopped on a part with layers, so there is one.
  plan.layer = layers.front();
  const ExrChannel* r = channelIn(part, plan.layer, "R");
  const ExrChannel* g = channelIn(part, plan.layer, "G");
  const ExrChannel* b = channelIn(part, plan.layer, "B");
  const ExrChannel* y = channelIn(part, plan.layer, "Y");
  const ExrChannel* ry = channelIn(part, plan.layer, "RY");
  const ExrChannel* by = channelIn(part, plan.layer, "BY");
  std::vector<const ExrChannel*> read;
  // RGB takes precedence: with any of R, G or B present, a Y in the same layer is ignored. Y with
  // RY or BY is luminance-chroma, Y alone is grey.
  if (r || g || b) {
    plan.colour = ExrPlan::Colour::rgb;
    // The slot a channel stands in is its meaning for whoever reads the plan, so a missing one
    // keeps its slot as null and becomes an empty name below.
    read = {r, g, b};
  } else if (ry || by) {
    plan.colour = ExrPlan::Colour::luminanceChroma;
    read = {y, ry, by};
    for (const ExrChannel* ch : {ry, by}) {
      if (ch && (ch->xSampling != 2 || ch->ySampling != 2)) {
        return Refusal::variant("chroma channel " + shown(ch->name) + " is sampled every " + sizeText(ch->xSampling, ch->ySampling) +
                                " texels (luminance-chroma images are read with their chroma at every 2 x 2, as written)");
      }
    }
    if (plan.part != 0) {
      return Refusal::variant("luminance-chroma channels are read in the first part of a file only (here part " +
                              std::to_string(plan.part + 1) + ")");
    }
  } else {
    plan.colour = ExrPlan::Colour::luminance;
    read = {y, nullptr, nullptr};
  }
  for (size_t k = 0; k < read.size(); ++k) {
    const ExrChannel* ch = read[k];
    plan.channels[k] = ch ? ch->name : std::string();
    if (!ch) continue;
    plan.anyUint = plan.anyUint || ch->type == ExrPixel::uint;
    plan.anyFloat = plan.anyFloat || ch->type == ExrPixel::floating;
    // Chroma had its own 2 x 2 rule above; the slots after the first are exempt here, while Y
    // itself must be at full resolution.
    const bool chroma = plan.colour == ExrPlan::Colour::luminanceChroma && k > 0;
    if (!chroma && (ch->xSampling != 1 || ch->ySampling != 1)) {
      return Refusal::variant("channel " + shown(ch->name) + " is sampled every " + sizeText(ch->xSampling, ch->ySampling) +
                              " texels: only full-resolution colour channels are read");
    }
  }

  const ExrBox& data = part.dataWindow;
  const ExrBox& display = part.displayWindow;
  if (Refusal size = checkImageSize(data.width(), data.height())) return size;
  if (part.envmapValue > 1) {
    return Refusal::variant("environment map kind " + std::to_string(part.envmapValue) + " is not read");
  }
  plan.envmap = part.envmap;
  if (plan.envmap == ExrEnvmap::cube) {
    if (data.height() != 6 * data.width()) {
      return Refusal::variant("a cube environment map must be N x 6N texels, six faces one above the other (this one is " +
                              sizeText(data.width(), data.height()) + ")");
    }
    plan.cubeFace = static_cast<int32_t>(data.width());
    // The panorama has 8 texels for every 6 of the cube, so it is checked on its own, before the
    // 32-bit products below: faces of 256 give 1024 x 512.
    if (Refusal size = checkImageSize(4 * data.width(), 2 * data.width())) return size;
    plan.width = 4 * plan.cubeFace;
    plan.height = 2 * plan.cubeFace;
  } else if (plan.envmap == ExrEnvmap::latlong) {
    // Environment maps take their size from the data window; the display window plays no part in
    // it.
    plan.width = static_cast<int32_t>(data.width());
    plan.height = static_cast<int32_t>(data.height());
  } else {
    // readPart checked only that the display window is not empty. Its size becomes the image's
    // size here, so it has to pass the same limit as the data window.
    if (Refusal size = checkImageSize(display.width(), display.height())) return size;
    plan.width = static_cast<int32_t>(display.width());
    plan.height = static_cast<int32_t>(display.height());
    // Where the data window's corner lies in the image, negative when it starts left of or above
    // the display window. A data window from 10 in a display window from 0 gives 10.
    plan.offsetX = static_cast<int32_t>(int64_t(data.minX) - display.minX);
    plan.offsetY = static_cast<int32_t>(int64_t(data.minY) - display.minY);
  }

  // Notes for the manifest.
  auto quoted = [](const std::string& s) { return "\"" + shown(s) + "\""; };
  if (plan.parts > 1) {
    plan.notes.push_back("part " + std::to_string(plan.part + 1) + " of " + std::to_string(plan.parts) +
                         (part.name.empty() ? std::string() : " (" + quoted(part.name) + ")") +
                         " is read; the other parts are not");
  }
  // Silent in the ordinary case of channels without a layer and no other layer to choose from.
  if (!plan.layer.empty() || layers.size() > 1) {
    std::string others;
    for (size_t k = 1; k < layers.size(); ++k) others += (k > 1 ? ", " : "") + (layers[k].empty() ? "(no layer)" : quoted(layers[k]));
    plan.notes.push_back((plan.layer.empty() ? std::string("the channels without a layer are read")
                                             : "layer " + quoted(plan.layer) + " is read") +
                         (others.empty() ? std::string() : "; not layers " + others));
  }
  if (plan.colour == ExrPlan::Colour::rgb) {
    std::string missing;
    // Slots 0 to 2 hold R, G and B in this order, so the index also picks the letter.
    for (int k = 0; k < 3; ++k) {
      if (plan.channels[k].empty()) missing += std::string(missing.empty() ? "" : ", ") + "RGB"[k];
    }
    if (!missing.empty()) plan.notes.push_back("no " + missing + " channel: read as 0");
  }
  if (plan.colour == ExrPlan::Colour::luminanceChroma && plan.channels[0].empty()) {
    plan.notes.push_back("no Y channel: luminance read as 0");
  }
  if (plan.envmap == ExrEnvmap::latlong) {
    plan.notes.push_back("an OpenEXR latitude-longitude environment map (its centre column looks along +Z): "
                         "turned a quarter turn, so that the image's centre column looks along +X as everywhere here");
  } else if (plan.envmap == ExrEnvmap::cube) {
    plan.notes.push_back("an OpenEXR cube environment map of faces " + sizeText(plan.cubeFace, plan.cubeFace) +
                         ": read as a cube and resampled to a " + sizeText(plan.width, plan.height) + " panorama");
  } else if (!(data == display)) {
    // The two tests are independent: a data window shifted sideways both leaves a gap and sticks
    // out, and then gets both notes. One strictly within the display window gets only the first.
    const bool covers = data.minX <= display.minX && data.minY <= display.minY && data.maxX >= display.maxX &&
                        data.maxY >= display.maxY;
    const bool inside = data.minX >= display.minX && data.minY >= display.minY && data.maxX <= display.maxX &&
                        data.maxY <= display.maxY;
    const std::string dataText = "the data window (" + sizeText(data.width(), data.height()) + " at " +
                                 std::to_string(plan.offsetX) + ", " + std::to_string(plan.offsetY) + ")";
    const std::string displayText = "the display window (" + sizeText(display.width(), display.height()) + ")";
    if (!covers) plan.notes.push_back(dataText + " does not cover " + displayText + ": the rest is black");
    if (!inside) plan.notes.push_back(dataText + " reaches outside " + displayText + ": texels outside it are dropped");
  }
  return {};
}

}  // namespace ibl::codecs
