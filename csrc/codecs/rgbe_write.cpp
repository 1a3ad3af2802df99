#include "codecs/rgbe_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "runtime/pages.h"
#include "runtime/parallel.h"

namespace ibl::codecs {

namespace {

// 255/256 x 2^127, the largest value a texel can hold.
constexpr double kLimit = 0.99609375 * 1.7014118346046923e38;

// Math.min as the script computes it: NaN when either is NaN.
inline double scriptMin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return a < b ? a : b;
}

// A mantissa byte as a Uint8Array stores it (NaN becomes 0).
inline uint8_t mantissa(double m) { return std::isnan(m) ? 0 : static_cast<uint8_t>(m); }

// One texel: the largest channel sets the shared exponent (its frexp
// exponent), the mantissas keep 8 bits; negative and NaN channels are 0,
// values past the largest code are scaled down to it.
void encodeTexel(const float* rgb, uint8_t* out) {
  double r = rgb[0] > 0 ? rgb[0] : 0.0;
  double g = rgb[1] > 0 ? rgb[1] : 0.0;
  double b = rgb[2] > 0 ? rgb[2] : 0.0;
  double v = r > g ? (r > b ? r : b) : (g > b ? g : b);
  if (!(v >= 1e-32)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  if (v > kLimit) {
    double s = kLimit / v;
    double scale = std::ldexp(1.0, -119);  // 256 / 2^127
    out[0] = mantissa(scriptMin(255, std::floor(scriptMin(r * s, kLimit) * scale)));
    out[1] = mantissa(scriptMin(255, std::floor(scriptMin(g * s, kLimit) * scale)));
    out[2] = mantissa(scriptMin(255, std::floor(scriptMin(b * s, kLimit) * scale)));
    out[3] = 127 + 128;
    return;
  }
  // frexp's exponent and 2^(8 - e), from the bits: v is a normal double
  // here, and 8 - e stays within the normal range.
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1022;
  const uint64_t scaleBits = static_cast<uint64_t>(1023 + 8 - e) << 52;
  double scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  out[0] = static_cast<uint8_t>(std::min(255.0, std::floor(r * scale)));
  out[1] = static_cast<uint8_t>(std::min(255.0, std::floor(g * scale)));
  out[2] = static_cast<uint8_t>(std::min(255.0, std::floor(b * scale)));
  out[3] = static_cast<uint8_t>(e + 128);
}

// Run-length codes channel `start` of a row of `width` texels (stride 4):
// runs of four or more equal bytes become run packets, the rest literal
// packets. Returns the byte after the last one written.
uint8_t* encodeChannel(const uint8_t* src, int start, int32_t width, uint8_t* out) {
  int32_t i = 0;
  while (i < width) {
    int32_t runStart = i;
    int32_t runLength = 0;
    while (runStart < width) {
      runLength = 1;
      const uint8_t value = src[start + 4 * runStart];
      while (runStart + runLength < width && runLength < 127 && src[start + 4 * (runStart + runLength)] == value) {
        runLength += 1;
      }
      if (runLength >= 4) break;
      runStart += runLength;
    }
    if (runStart >= width) {
      runStart = width;
      runLength = 0;
    }
    while (i < runStart) {
      const int32_t n = std::min<int32_t>(128, runStart - i);
      *out++ = static_cast<uint8_t>(n);
      for (int32_t k = 0; k < n; ++k) *out++ = src[start + 4 * (i + k)];
      i += n;
    }
    if (runLength >= 4) {
      *out++ = static_cast<uint8_t>(128 + runLength);
      *out++ = src[start + 4 * runStart];
      i += runLength;
    }
  }
  return out;
}

}  // namespace

ibl::lighting::Status encodeRgbe(ibl::lighting::ImageView image, FileBytes& file, ibl::lighting::Control& control) {
  const int32_t width = image.width, height = image.height;
  const std::string header = "#?RADIANCE\n# latlong-ibl\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) +
                             " +X " + std::to_string(width) + "\n";
  const bool rle = width >= 8 && width <= 0x7fff;
  // A coded channel takes at most one count byte per 128 bytes.
  const size_t rowBytes = rle ? 4 + 4 * (static_cast<size_t>(width) + (width + 127) / 128) : 4 * static_cast<size_t>(width);
  // The file has room for the longest coding; only the pages written are
  // touched. Rows are coded a band at a time on the pool, then copied to
  // their places in the file on the pool too.
  file.reserve(header.size() + rowBytes * static_cast<size_t>(height));
  file.insert(file.end(), header.begin(), header.end());
  const int32_t band = static_cast<int32_t>(std::max<size_t>(1, (size_t(8) << 20) / rowBytes));
  // The band's rows in pages of their own, given back when the file is made.
  const size_t bandBytes = rowBytes * static_cast<size_t>(std::min(band, height));
  std::unique_ptr<uint8_t, ibl::PagesDeleterOf<uint8_t>> rows(static_cast<uint8_t*>(ibl::allocatePages(bandBytes)),
                                                              ibl::PagesDeleterOf<uint8_t>{bandBytes});
  if (!rows) throw std::bad_alloc();
  std::vector<size_t> lengths(static_cast<size_t>(std::min(band, height)));
  std::vector<size_t> offsets(static_cast<size_t>(std::min(band, height)));
  for (int32_t first = 0; first < height; first += band) {
    const int32_t count = std::min(band, height - first);
    ibl::parallelFor(count, [&](int64_t k) {
      if (control.cancelled()) return;
      std::vector<uint8_t> texels(4 * static_cast<size_t>(width));
      const float* src = image.rgb + 3 * static_cast<int64_t>(width) * (first + k);
      for (int32_t x = 0; x < width; ++x) encodeTexel(src + 3 * x, texels.data() + 4 * x);
      uint8_t* row = rows.get() + rowBytes * static_cast<size_t>(k);
      uint8_t* end = row;
      if (!rle) {
        std::memcpy(row, texels.data(), texels.size());
        end = row + texels.size();
      } else {
        *end++ = 2;
        *end++ = 2;
        *end++ = static_cast<uint8_t>(width >> 8);
        *end++ = static_cast<uint8_t>(width & 0xff);
        for (int c = 0; c < 4; ++c) end = encodeChannel(texels.data(), c, width, end);
      }
      lengths[static_cast<size_t>(k)] = static_cast<size_t>(end - row);
    }, nullptr, 16);
    if (control.cancelled()) return ibl::lighting::Status::cancelled;
    size_t at = file.size();
    for (int32_t k = 0; k < count; ++k) {
      offsets[static_cast<size_t>(k)] = at;
      at += lengths[static_cast<size_t>(k)];
    }
    file.resize(at);  // within the reserved room: the data stays where it is
    ibl::parallelFor(count, [&](int64_t k) {
      std::memcpy(file.data() + offsets[static_cast<size_t>(k)], rows.get() + rowBytes * static_cast<size_t>(k),
                  lengths[static_cast<size_t>(k)]);
    }, nullptr, 16);
    control.progress(first + count, height);
  }
  return ibl::lighting::Status::ok;
}

}  // namespace ibl::codecs
