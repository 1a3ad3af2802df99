// Shared pieces of the fuzz targets: dimensions, byte lengths and texel bit
// patterns drawn from the fuzzer's input, and buffers allocated at exactly the
// length the input names, so that AddressSanitizer sees any access past them.
#ifndef LATLONG_IBL_FUZZ_INPUT_H
#define LATLONG_IBL_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

// The module prints progress and refusals; keep them off the fuzzer's output.
inline void silenceStdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Values that stress float arithmetic: signed zeros, denormals, infinities,
// NaNs with and without payload, extremes and ordinary magnitudes.
inline float specialFloat(uint8_t pick) {
  static const uint32_t kBits[] = {
      0x00000000u, 0x80000000u,  // +0, -0
      0x00000001u, 0x80000001u,  // smallest denormals
      0x007fffffu, 0x807fffffu,  // largest denormals
      0x00800000u,               // smallest normal
      0x7f800000u, 0xff800000u,  // +inf, -inf
      0x7fc00000u, 0xffc00000u,  // quiet NaNs
      0x7f800001u, 0x7fbfffffu,  // signalling NaNs
      0x7f7fffffu, 0xff7fffffu,  // +-FLT_MAX
      0x3f800000u, 0xbf800000u,  // +-1
      0x3f000000u, 0x4b800000u,  // 0.5, 2^24
      0x3dcccccdu, 0x42c80000u,  // 0.1, 100
  };
  uint32_t bits = kBits[pick % (sizeof(kBits) / sizeof(kBits[0]))];
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A float argument: either any bit pattern or one of the special values.
inline float consumeFloat(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  return specialFloat(in.ConsumeIntegral<uint8_t>());
}

// A caller's buffer of exactly `bytes` bytes on the heap.
class Buffer {
 public:
  // An empty buffer has no storage at all, as an empty or detached
  // ArrayBuffer reaches the core with a null data pointer.
  explicit Buffer(size_t bytes) : bytes_(bytes), data_(bytes ? std::malloc(bytes) : nullptr) {
    if (data_ == nullptr && bytes != 0) std::abort();
  }
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  float* floats() { return static_cast<float*>(data_); }
  const void* data() const { return data_; }
  std::vector<uint8_t> snapshot() const {
    if (bytes_ == 0) return {};
    return std::vector<uint8_t>(static_cast<const uint8_t*>(data_),
                                static_cast<const uint8_t*>(data_) + bytes_);
  }
  uint8_t* bytes() { return static_cast<uint8_t*>(data_); }
  size_t size() const { return bytes_; }
  int32_t length() const { return static_cast<int32_t>(bytes_); }

  // Texel bytes from the input: raw bit patterns, or a mix of special values,
  // repeated when the input runs short.
  void fill(FuzzedDataProvider& in) {
    int mode = in.ConsumeIntegralInRange<int>(0, 2);
    size_t floatsCount = bytes_ / 4;
    if (mode == 0) {
      std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
      if (raw.empty()) raw.push_back(0x3f);
      for (size_t i = 0; i < bytes_; ++i) bytes()[i] = raw[i % raw.size()];
    } else if (mode == 1) {
      std::vector<uint8_t> picks = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 256));
      if (picks.empty()) picks.push_back(0);
      for (size_t i = 0; i < floatsCount; ++i) {
        float f = specialFloat(picks[i % picks.size()]);
        std::memcpy(bytes() + 4 * i, &f, 4);
      }
      for (size_t i = floatsCount * 4; i < bytes_; ++i) bytes()[i] = 0x5a;
    } else {
      // Ordinary radiance with a few special texels mixed in.
      uint32_t seed = in.ConsumeIntegral<uint32_t>();
      for (size_t i = 0; i < floatsCount; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float f = (seed >> 8) * (1.0f / 16777216.0f) * 4.0f;
        if ((seed & 0x3f) == 0) f = specialFloat(static_cast<uint8_t>(seed >> 24));
        std::memcpy(bytes() + 4 * i, &f, 4);
      }
      for (size_t i = floatsCount * 4; i < bytes_; ++i) bytes()[i] = 0xa5;
    }
  }

 private:
  size_t bytes_;
  void* data_;
};

struct Dims {
  int32_t width;
  int32_t height;
};

// False when both sizes are positive and 12 * width * height leaves int32 or
// width - 1 / height - 1 are not exact as float: sizes the module refuses. A
// size below 1 touches no texel and passes.
inline bool supportedSize(int32_t w, int32_t h) {
  if (w < 1 || h < 1) return true;
  int64_t texels = static_cast<int64_t>(w) * h;
  if (texels > INT32_MAX / 12) return false;
  auto exact = [](int64_t n) { return static_cast<int64_t>(static_cast<float>(n)) == n; };
  return exact(static_cast<int64_t>(w) - 1) && exact(static_cast<int64_t>(h) - 1);
}

// Dimensions: mostly small (including 0, 1 and negatives), sometimes any
// int32. Positive sizes the module accepts are clamped so that width, height
// and width * height stay under `maxSide` / `maxTexels`, keeping one
// execution fast (a size below 1 loops over the rows of the other one, so
// that one is clamped too); sizes it must refuse, and sizes below 1, pass
// unchanged.
inline Dims consumeDims(FuzzedDataProvider& in, int32_t maxSide, int64_t maxTexels) {
  auto one = [&]() -> int32_t {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return in.ConsumeIntegral<int32_t>();
      case 1: return in.ConsumeIntegralInRange<int32_t>(-4, 4);
      default: return in.ConsumeIntegralInRange<int32_t>(-maxSide, maxSide);
    }
  };
  Dims d{one(), one()};
  if (!supportedSize(d.width, d.height)) return d;
  auto clampSide = [&](int32_t v) { return v > maxSide ? v % maxSide + 1 : v; };
  d.width = clampSide(d.width);
  d.height = clampSide(d.height);
  while (d.width > 0 && d.height > 0 && static_cast<int64_t>(d.width) * d.height > maxTexels) {
    if (d.width >= d.height) {
      d.width /= 2;
    } else {
      d.height /= 2;
    }
  }
  return d;
}

// A byte length near `need` (exact, one short, one over, a little more), or
// anything up to `cap`.
// Never more than `cap`.
inline size_t consumeLength(FuzzedDataProvider& in, int64_t need, size_t cap) {
  if (need < 0) need = 0;
  size_t n = static_cast<size_t>(need);
  size_t length;
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: length = n; break;
    case 1: length = n > 0 ? n - 1 : 0; break;
    case 2: length = n + 1; break;
    case 3: length = n + in.ConsumeIntegralInRange<size_t>(0, 64); break;
    case 4: length = n > 0 ? in.ConsumeIntegralInRange<size_t>(0, n) : 0; break;
    default: length = in.ConsumeIntegralInRange<size_t>(0, cap); break;
  }
  return length < cap ? length : cap;
}

// Aborts (a finding) when any byte of `buffer` from `from` on differs from
// `before`: the call wrote past the region it owns.
inline void expectUnchangedFrom(const Buffer& buffer, const std::vector<uint8_t>& before,
                                int64_t from) {
  size_t start = from < 0 ? 0 : static_cast<size_t>(from);
  for (size_t i = start; i < buffer.size(); ++i) {
    if (static_cast<const uint8_t*>(buffer.data())[i] != before[i]) {
      std::fprintf(stderr, "byte %zu of a %zu-byte buffer changed outside the written region\n", i,
                   buffer.size());
      std::abort();
    }
  }
}

// Bytes 12 * width * height when both are positive, 0 otherwise.
inline int64_t imageBytes(Dims d) {
  if (!supportedSize(d.width, d.height)) return 0;
  return (d.width > 0 && d.height > 0) ? static_cast<int64_t>(d.width) * d.height * 12 : 0;
}

}  // namespace fuzz

#endif
