#include "binding/pyramid_cache.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace ibl::binding {

namespace {

std::mutex cacheLock;
struct Entry {
  PyramidKey key{};
  std::shared_ptr<const lighting::RadiancePyramid> pyramid;
};
Entry& kept() {
  static auto* entry = new Entry();  // never freed: blocks may be released during exit
  return *entry;
}

// One step of a lane: a bijection of the lane for any given word, so that
// a change of one word always changes the lane's end value.
inline uint64_t step(uint64_t lane, uint64_t word) {
  uint64_t x = (lane ^ word) * 0x9e3779b97f4a7c15ull;
  return x ^ (x >> 29);
}

}  // namespace

std::shared_ptr<const lighting::RadiancePyramid> cachedPyramid(const PyramidKey& key) {
  std::lock_guard<std::mutex> guard(cacheLock);
  const Entry& e = kept();
  return e.pyramid && e.key == key ? e.pyramid : nullptr;
}

void keepPyramid(const PyramidKey& key, std::shared_ptr<const lighting::RadiancePyramid> pyramid) {
  std::shared_ptr<const lighting::RadiancePyramid> old;
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    Entry& e = kept();
    old = std::move(e.pyramid);
    e.key = key;
    e.pyramid = std::move(pyramid);
  }
  // `old` is freed here, outside the lock.
}

void forgetPyramidsOf(uint64_t block) {
  std::shared_ptr<const lighting::RadiancePyramid> old;
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    Entry& e = kept();
    if (e.pyramid && e.key.block == block) old = std::move(e.pyramid);
  }
}

uint64_t fingerprintFloats(const float* data, int64_t floats) {
  // Four lanes over every fourth 64-bit word, so that the multiplications
  // do not wait for each other; the count and the lanes are mixed at the end.
  uint64_t lane[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull};
  const int64_t words = floats / 2;
  int64_t k = 0;
  for (; k + 4 <= words; k += 4) {
    uint64_t w[4];
    std::memcpy(w, data + 2 * k, sizeof w);
    lane[0] = step(lane[0], w[0]);
    lane[1] = step(lane[1], w[1]);
    lane[2] = step(lane[2], w[2]);
    lane[3] = step(lane[3], w[3]);
  }
  for (; k < words; ++k) {
    uint64_t w;
    std::memcpy(&w, data + 2 * k, sizeof w);
    lane[k & 3] = step(lane[k & 3], w);
  }
  if (floats & 1) {
    uint32_t last;
    std::memcpy(&last, data + floats - 1, sizeof last);
    lane[0] = step(lane[0], uint64_t{last} | (uint64_t{1} << 32));
  }
  uint64_t h = step(0x452821e638d01377ull, static_cast<uint64_t>(floats));
  for (uint64_t l : lane) h = step(h, l);
  return h;
}

uint64_t combineFingerprints(const uint64_t* parts, int64_t count) {
  uint64_t h = step(0xbe5466cf34e90c6cull, static_cast<uint64_t>(count));
  for (int64_t k = 0; k < count; ++k) h = step(h, parts[k]);
  return h;
}

}  // namespace ibl::binding
