// The basic types of every image call, shared with the literal build: an RGB
// texel, a direction, and pi as a float.
#ifndef LATLONG_IBL_CORE_TYPES_H
#define LATLONG_IBL_CORE_TYPES_H

namespace ibl {

// pi and 2*pi as the 32-bit floats nearest to them.
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;

struct Rgb {
  float r, g, b;
};

struct Vec3 {
  float x, y, z;
};

}  // namespace ibl

#endif
