#include "binding/pyramid_cache.h"

#include <algorithm>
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
// The last two pyramids used, the latest first: a bake reads its base image
// between reading results of its own (the preview's reductions of a level).
constexpr int kKept = 2;
Entry* kept() {
  static auto* entries = new Entry[kKept]();  // never freed: blocks may be released during exit
  return entries;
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
  Entry* e = kept();
  for (int k = 0; k < kKept; ++k) {
    if (!e[k].pyramid || !(e[k].key == key)) continue;
    std::rotate(e, e + k, e + k + 1);  // now the latest
    return e[0].pyramid;
  }
  return nullptr;
}

void keepPyramid(const PyramidKey& key, std::shared_ptr<const lighting::RadiancePyramid> pyramid) {
  std::shared_ptr<const lighting::RadiancePyramid> old;
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    Entry* e = kept();
    old = std::move(e[kKept - 1].pyramid);
    std::rotate(e, e + kKept - 1, e + kKept);
    e[0].key = key;
    e[0].pyramid = std::move(pyramid);
  }
  // `old` is freed here, outside the lock.
}

void forgetPyramidsOf(uint64_t block) {
  std::shared_ptr<const lighting::RadiancePyramid> old[kKept];
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    Entry* e = kept();
    for (int k = 0; k < kKept; ++k)
      if (e[k].pyramid && e[k].key.block == block) old[k] = std::move(e[k].pyramid);
  }
}

uint64_t fingerprintFloats(const float* data, int64_t floats) {
  // Eight lanes over every eighth 64-bit word, so that the multiplications
  // do not wait for each other; the count and the lanes are mixed at the end.
  constexpr int kLanes = 8;
  uint64_t lane[kLanes];
  for (int l = 0; l < kLanes; ++l) lane[l] = 0x243f6a8885a308d3ull + 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(l);
  const int64_t words = floats / 2;
  int64_t k = 0;
  for (; k + kLanes <= words; k += kLanes) {
    uint64_t w[kLanes];
    std::memcpy(w, data + 2 * k, sizeof w);
    for (int l = 0; l < kLanes; ++l) lane[l] = step(lane[l], w[l]);
  }
  for (; k < words; ++k) {
    uint64_t w;
    std::memcpy(&w, data + 2 * k, sizeof w);
    lane[k % kLanes] = step(lane[k % kLanes], w);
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
