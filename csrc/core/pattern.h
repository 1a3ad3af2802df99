// The built-in grey pattern of test1 as a source (renderTestPattern, declared
// in core/latlong_ibl.h, writes it into the caller's image).
#ifndef LATLONG_IBL_CORE_PATTERN_H
#define LATLONG_IBL_CORE_PATTERN_H

#include "core/envmap.h"

namespace ibl {

// The built-in grey pattern: a cap around +Y and a spot on the horizon.
class TestPattern : public EnvSource {
 public:
  Rgb sampleAngles(float theta, float phi) override;
  Rgb sampleDirection(float x, float y, float z) override;
  bool prefersAngles() override { return true; }
};

}  // namespace ibl

#endif
