// Shared pieces of the reader fuzz targets: the file as a buffer of its own
// size (so that a read past its end shows), and an image buffer that starts
// as a NaN no texel decodes to, so that a float a finished read left
// unwritten shows.
#ifndef LATLONG_IBL_FUZZ_READER_INPUT_H
#define LATLONG_IBL_FUZZ_READER_INPUT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"

namespace fuzz {

inline void copyInto(Buffer& buffer, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) std::memcpy(buffer.bytes(), bytes.data(), bytes.size());
}

constexpr uint32_t kUnwritten = 0x7fa5a5a5u;

// An image of `texels` RGB floats, every float kUnwritten.
struct UnwrittenImage {
  explicit UnwrittenImage(int64_t texels) : floats(3 * texels), buffer(static_cast<size_t>(texels) * 12) {
    uint32_t* words = reinterpret_cast<uint32_t*>(buffer.bytes());
    for (int64_t k = 0; k < floats; ++k) words[k] = kUnwritten;
  }
  // Aborts when some float is still unwritten.
  void expectWritten(int32_t width, int32_t height) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(buffer.bytes());
    for (int64_t k = 0; k < floats; ++k) {
      if (words[k] == kUnwritten) {
        std::fprintf(stderr, "float %lld of a %d x %d image was not written\n", static_cast<long long>(k), width, height);
        std::abort();
      }
    }
  }
  int64_t floats;
  Buffer buffer;
};

}  // namespace fuzz

#endif
