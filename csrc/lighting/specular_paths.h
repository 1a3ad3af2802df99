// What the equirectangular and the cube drivers of the specular prefilter
// share (specular.cpp, specular_cube.cpp).
#ifndef LATLONG_IBL_LIGHTING_SPECULAR_PATHS_H
#define LATLONG_IBL_LIGHTING_SPECULAR_PATHS_H

#include "lighting.h"

namespace ibl::lighting {

// Whether the lobe is far narrower than a texel of the input: such lobes
// take the roughness 0 path.
bool lobeWithinTexel(const RadiancePyramid& src, float roughness);

}  // namespace ibl::lighting

#endif
