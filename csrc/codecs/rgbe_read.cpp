#include "codecs/rgbe_read.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/parallel.h"

namespace ibl::codecs {

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// A line of the header, without its end-of-line bytes.
struct Line {
  const char* text;
  size_t length;
};

std::string trimmed(const char* text, size_t length) {
  size_t from = 0, to = length;
  while (from < to && isSpace(static_cast<uint8_t>(text[from]))) ++from;
  while (to > from && isSpace(static_cast<uint8_t>(text[to - 1]))) --to;
  return std::string(text + from, to - from);
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// One axis of a resolution line: a sign, X or Y, and a count.
struct Axis {
  char sign = 0;
  char name = 0;
  int64_t count = 0;
};

// Parses "<sign><axis> <count> <sign><axis> <count>" (spaces or tabs
// between the parts). Counts of more than nine digits are kept as too
// large a number rather than read.
bool parseResolution(const std::string& line, Axis axes[2]) {
  size_t at = 0;
  auto skipSpaces = [&] {
    while (at < line.size() && isSpace(static_cast<uint8_t>(line[at]))) ++at;
  };
  for (int k = 0; k < 2; ++k) {
    skipSpaces();
    if (at + 2 > line.size() || (line[at] != '-' && line[at] != '+') || (line[at + 1] != 'X' && line[at + 1] != 'Y')) {
      return false;
    }
    axes[k].sign = line[at];
    axes[k].name = line[at + 1];
    at += 2;
    const size_t before = at;
    skipSpaces();
    if (at == before || at >= line.size() || line[at] < '0' || line[at] > '9') return false;
    int64_t n = 0;
    int digits = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
      if (digits < 10) n = 10 * n + (line[at] - '0');
      ++digits;
      ++at;
    }
    axes[k].count = digits > 9 ? std::numeric_limits<int64_t>::max() / 16 : n;
  }
  skipSpaces();
  return at == line.size() && axes[0].name != axes[1].name;
}

// 2^(e - 128) / 255 in double precision for every exponent byte.
struct ExponentTable {
  double scale[256];
  ExponentTable() {
    for (int e = 0; e < 256; ++e) scale[e] = std::ldexp(1.0, e - 128) / 255.0;
  }
};
const ExponentTable kExponents;

// One scanline of `length` texels from `p` (no further than `end`). With
// kWrite the texels' bytes go to four planes of `length` bytes each (red,
// green, blue, exponent) from `planes`; without it the scanline is only
// walked. Returns where the next scanline starts, or null with `why` set.
template <bool kWrite>
const uint8_t* scanline(const uint8_t* p, const uint8_t* end, int32_t length, uint8_t* planes, const char*& why) {
  const bool runLengthWidth = length >= 8 && length <= 0x7fff;
  if (runLengthWidth && end - p >= 4 && p[0] == 2 && p[1] == 2 && (p[2] & 0x80) == 0) {
    if (((p[2] << 8) | p[3]) != length) {
      why = "its run-length header gives another width";
      return nullptr;
    }
    p += 4;
    for (int c = 0; c < 4; ++c) {
      uint8_t* plane = kWrite ? planes + static_cast<size_t>(c) * length : nullptr;
      int32_t filled = 0;
      while (filled < length) {
        if (p >= end) {
          why = nullptr;  // truncated
          return nullptr;
        }
        int32_t count = *p++;
        if (count > 128) {
          count -= 128;
          if (filled + count > length) {
            why = "a run goes past its end";
            return nullptr;
          }
          if (p >= end) {
            why = nullptr;
            return nullptr;
          }
          if (kWrite) std::memset(plane + filled, *p, static_cast<size_t>(count));
          ++p;
        } else {
          if (filled + count > length) {
            why = "a run goes past its end";
            return nullptr;
          }
          if (end - p < count) {
            why = nullptr;
            return nullptr;
          }
          if (kWrite) std::memcpy(plane + filled, p, static_cast<size_t>(count));
          p += count;
        }
        filled += count;
      }
    }
    return p;
  }
  // Flat texels, where a texel 1, 1, 1, n repeats the one before it
  // n << shift times (shift growing by 8 with each such texel in a row).
  int32_t filled = 0;
  int shift = 0;
  while (filled < length) {
    if (end - p < 4) {
      why = nullptr;
      return nullptr;
    }
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (filled == 0) {
        why = "a repeat comes before any texel";
        return nullptr;
      }
      const uint64_t count = shift > 32 ? (p[3] ? std::numeric_limits<uint64_t>::max() : 0) : uint64_t(p[3]) << shift;
      if (count > static_cast<uint64_t>(length - filled)) {
        why = "a repeat goes past its end";
        return nullptr;
      }
      if (kWrite) {
        for (int c = 0; c < 4; ++c) {
          uint8_t* plane = planes + static_cast<size_t>(c) * length;
          std::memset(plane + filled, plane[filled - 1], static_cast<size_t>(count));
        }
      }
      filled += static_cast<int32_t>(count);
      shift += 8;
    } else {
      if (kWrite) {
        for (int c = 0; c < 4; ++c) planes[static_cast<size_t>(c) * length + filled] = p[c];
      }
      ++filled;
      shift = 0;
    }
    p += 4;
  }
  return p;
}

// Flat scanlines without repeats are by far the most common kind that is
// not run-length coded: for those the texels are taken as they lie.
bool plainFlat(const uint8_t* p, int32_t length) {
  uint32_t repeats = 0;
  for (int32_t x = 0; x < length; ++x) {
    repeats |= static_cast<uint32_t>(p[4 * x] == 1 && p[4 * x + 1] == 1 && p[4 * x + 2] == 1);
  }
  return repeats == 0;
}

}  // namespace

Refusal readRgbeHeader(const uint8_t* bytes, size_t size, RgbeHeader& header) {
  header = RgbeHeader();
  if (size < 2 || bytes[0] != '#' || bytes[1] != '?') return Refusal::corrupt("it does not start with \"#?\"");
  const size_t limit = std::min(size, kHeaderLimit);
  size_t pos = 0;
  auto nextLine = [&](Line& line) {
    const void* nl = std::memchr(bytes + pos, '\n', limit - pos);
    if (nl == nullptr) return false;
    const size_t end = static_cast<const uint8_t*>(nl) - bytes;
    line = {reinterpret_cast<const char*>(bytes + pos), end - pos};
    pos = end + 1;
    return true;
  };
  const char* noResolution = "no \"-Y <height> +X <width>\" size line in the header";
  Line line;
  if (!nextLine(line)) return Refusal::corrupt(noResolution);  // the "#?" line
  Axis axes[2];
  bool found = false;
  bool ended = false;
  while (!found && nextLine(line)) {
    const std::string text = trimmed(line.text, line.length);
    if (text.empty()) {
      ended = true;
      continue;
    }
    // A resolution line ends the header, after its empty line or (as some
    // writers leave it out) without one.
    if (parseResolution(text, axes)) {
      found = true;
      break;
    }
    if (ended) return Refusal::corrupt(noResolution);
    if (startsWith(text, "FORMAT=")) {
      const std::string format = trimmed(text.c_str() + 7, text.size() - 7);
      if (format != "32-bit_rle_rgbe") {
        return Refusal::variant("pixel format " + format + " (only 32-bit_rle_rgbe is read)");
      }
    } else if (startsWith(text, "EXPOSURE=")) {
      char* after = nullptr;
      const double value = std::strtod(text.c_str() + 9, &after);
      if (after != text.c_str() + 9 && std::isfinite(value) && value > 0) {
        header.exposure *= value;
        header.exposureGiven = true;
      }
    }
  }
  if (!found) return Refusal::corrupt(noResolution);
  header.resolution = trimmed(line.text, line.length);
  header.yMajor = axes[0].name == 'Y';
  const Axis& y = axes[0].name == 'Y' ? axes[0] : axes[1];
  const Axis& x = axes[0].name == 'X' ? axes[0] : axes[1];
  header.bottomFirst = y.sign == '+';
  header.rightFirst = x.sign == '-';
  if (Refusal size = checkImageSize(x.count, y.count)) return size;
  header.width = static_cast<int32_t>(x.count);
  header.height = static_cast<int32_t>(y.count);
  header.dataStart = pos;
  return {};
}

Refusal decodeRgbe(const uint8_t* bytes, size_t size, const RgbeHeader& header, float* rgb,
                   ibl::lighting::Control& control, ibl::lighting::Status& status) {
  status = ibl::lighting::Status::ok;
  const int32_t lines = header.scanlines();
  const int32_t length = header.scanlineLength();
  const uint8_t* end = bytes + size;
  auto damage = [&](int32_t line, const char* why) {
    const std::string where = "scanline " + std::to_string(line + 1) + " of " + std::to_string(lines);
    if (why == nullptr) return Refusal::corrupt("the pixel data is truncated at " + where);
    return Refusal::corrupt("the pixel data is damaged at " + where + ": " + why);
  };

  // Where each scanline starts, and whether it is flat without repeats.
  // Scanlines are walked one after another (where each starts depends on
  // the ones before it), without writing anything.
  std::vector<const uint8_t*> starts(static_cast<size_t>(lines) + 1);
  std::vector<uint8_t> plain(static_cast<size_t>(lines));
  const uint8_t* p = bytes + std::min(header.dataStart, size);
  for (int32_t s = 0; s < lines; ++s) {
    starts[static_cast<size_t>(s)] = p;
    const char* why = nullptr;
    const bool runLength = length >= 8 && length <= 0x7fff && end - p >= 2 && p[0] == 2 && p[1] == 2;
    if (!runLength && end - p >= 4 * static_cast<ptrdiff_t>(length) && plainFlat(p, length)) {
      plain[static_cast<size_t>(s)] = 1;
      p += 4 * static_cast<size_t>(length);
    } else {
      p = scanline<false>(p, end, length, nullptr, why);
      if (p == nullptr) return damage(s, why);
    }
    if ((s & 255) == 0 && control.cancelled()) {
      status = ibl::lighting::Status::cancelled;
      return {};
    }
  }
  starts[static_cast<size_t>(lines)] = p;

  // Then decoded on the pool, a group of scanlines per item: one row each
  // when scanlines are rows, 16 neighbouring columns when they are columns,
  // so that threads write rows of their own.
  const int32_t width = header.width;
  const int32_t height = header.height;
  const int32_t group = header.yMajor ? 1 : 16;
  const int64_t items = (lines + group - 1) / group;
  std::atomic<int64_t> done{0};
  std::atomic<int32_t> failed{-1};
  ibl::parallelFor(items, [&](int64_t item) {
    if (control.cancelled() || failed.load(std::memory_order_relaxed) >= 0) return;
    const int32_t first = static_cast<int32_t>(item * group);
    const int32_t count = std::min(group, lines - first);
    std::vector<uint8_t> planes(static_cast<size_t>(4) * length * count);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t s = first + k;
      uint8_t* out = planes.data() + static_cast<size_t>(4) * length * k;
      const uint8_t* from = starts[static_cast<size_t>(s)];
      if (plain[static_cast<size_t>(s)]) {
        for (int32_t x = 0; x < length; ++x) {
          for (int c = 0; c < 4; ++c) out[static_cast<size_t>(c) * length + x] = from[4 * x + c];
        }
      } else {
        const char* why = nullptr;
        if (scanline<true>(from, end, length, out, why) != starts[static_cast<size_t>(s) + 1]) {
          failed.store(s);  // it was walked whole before: the bytes changed meanwhile
          return;
        }
      }
    }
    // Texel x of scanline s lands at (row, column) of the image.
    auto convert = [&](const uint8_t* out, int32_t x, float* texel) {
      const double scale = kExponents.scale[out[3 * static_cast<size_t>(length) + x]];
      texel[0] = static_cast<float>(out[x] * scale);
      texel[1] = static_cast<float>(out[static_cast<size_t>(length) + x] * scale);
      texel[2] = static_cast<float>(out[2 * static_cast<size_t>(length) + x] * scale);
    };
    if (header.yMajor) {
      const int32_t row = header.bottomFirst ? height - 1 - first : first;
      float* dst = rgb + static_cast<size_t>(row) * width * 3;
      for (int32_t x = 0; x < length; ++x) {
        const int32_t column = header.rightFirst ? width - 1 - x : x;
        convert(planes.data(), x, dst + 3 * static_cast<size_t>(column));
      }
    } else {
      for (int32_t y = 0; y < length; ++y) {
        const int32_t row = header.bottomFirst ? height - 1 - y : y;
        float* dst = rgb + static_cast<size_t>(row) * width * 3;
        for (int32_t k = 0; k < count; ++k) {
          const int32_t column = header.rightFirst ? width - 1 - (first + k) : first + k;
          convert(planes.data() + static_cast<size_t>(4) * length * k, y, dst + 3 * static_cast<size_t>(column));
        }
      }
    }
    control.progress(done.fetch_add(1) + 1, items);
  }, nullptr, 8);
  if (failed.load() >= 0) return damage(failed.load(), "the file's bytes changed while it was read");
  if (control.cancelled()) status = ibl::lighting::Status::cancelled;
  return {};
}

}  // namespace ibl::codecs
