// The radiance pyramids of the two images calls read last, kept for the
// next calls on the same images. A bake makes a dozen results from one input, and
// each call would otherwise build the same levels again (about as long as a
// rough level's whole kernel takes on a 4k panorama).
//
// An entry serves a call only for the same storage (the Block, by a serial
// number no later Block takes), the same place and size in it, and the
// same texels: a fingerprint of every float, one pass over the input that
// takes the place of the NaN check when an entry matches (its texels were
// checked when it was built). An entry is dropped when its Block is
// released, so the cache never holds the pyramid of an image that is gone.
#ifndef LATLONG_IBL_BINDING_PYRAMID_CACHE_H
#define LATLONG_IBL_BINDING_PYRAMID_CACHE_H

#include <cstdint>
#include <memory>

#include "lighting/lighting.h"

namespace ibl::binding {

struct PyramidKey {
  uint64_t block;  // Block::serial()
  const float* data;
  int32_t width, height;
  uint64_t fingerprint;  // 0 for a sealed Block (Block::seal), whose texels stay as they are
  bool sealed;

  bool operator==(const PyramidKey& o) const {
    return block == o.block && data == o.data && width == o.width && height == o.height &&
           fingerprint == o.fingerprint && sealed == o.sealed;
  }
};

// The kept pyramid for `key`, or null.
std::shared_ptr<const lighting::RadiancePyramid> cachedPyramid(const PyramidKey& key);

// Keeps `pyramid` (built from the image `key` names) as the latest, in
// place of the one used longest ago.
void keepPyramid(const PyramidKey& key, std::shared_ptr<const lighting::RadiancePyramid> pyramid);

// Drops what is kept of the Block with this serial number.
void forgetPyramidsOf(uint64_t block);

// The fingerprint of `floats` floats (their bits, in order): any change of
// a single float changes it, and any other change leaves it the same with
// a chance of about 2^-64.
uint64_t fingerprintFloats(const float* data, int64_t floats);

// The fingerprint of a sequence of fingerprints, in order.
uint64_t combineFingerprints(const uint64_t* parts, int64_t count);

}  // namespace ibl::binding

#endif
