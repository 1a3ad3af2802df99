// OpenEXR's environment maps turned into this module's frame (texel-centre
// geometry of lighting/lighting.h: column j of a W-wide panorama at azimuth
// ((j + 1/2) / W - 1/2) 2 pi from +X towards +Z, row 0 at +Y). The axes are
// the same in both; only how the images are laid over the sphere differs.
//
// Latitude-longitude maps: OpenEXR's centre column looks along +Z and its
// azimuth runs from +Z towards +X going right (the library's LatLongMap:
// longitude +pi at the first column, -pi at the last, direction
// (sin lon cos lat, sin lat, cos lon cos lat)); here the centre column looks
// along +X and azimuth runs from +X towards +Z. The same turn of the
// sphere is a shift of the columns by a quarter of the width. (The library
// puts its first and last columns at +-pi and its first and last rows at the
// poles; they are taken as texel centres here, at most half a texel away.)
//
// Cube maps: six faces F x F stacked top to bottom in the order +X, -X, +Y,
// -Y, +Z, -Z, each seen from inside the cube, its texel (x, y) at
// a = 2x / (F - 1) - 1 (rightwards) and b = 2y / (F - 1) - 1 (downwards)
// across the face, as the library's CubeMap places them:
//   +X (1, -b, a)   -X (-1, -b, -a)   +Y (a, 1, -b)
//   -Y (a, -1, b)   +Z (-a, -b, 1)    -Z (a, -b, -1).
#ifndef LATLONG_IBL_CODECS_EXR_ENVMAP_H
#define LATLONG_IBL_CODECS_EXR_ENVMAP_H

#include <cstdint>

namespace ibl::codecs {

// One row of `width` RGB texels of an OpenEXR latitude-longitude map, turned
// into this frame: dst column j is src column j - width / 4 (wrapping), or,
// when width is not a multiple of 4, the linear blend of the two columns
// around that position. src and dst must not overlap.
void turnLatlongRow(const float* src, float* dst, int32_t width);

// Rows [firstRow, lastRow) of the 4F x 2F panorama of a cube map of faces
// F x F (F x 6F RGB texels, faces stacked as above): each texel the bilinear
// lookup of its centre's direction in its face.
void cubeToLatlongRows(const float* cube, int32_t face, float* panorama, int32_t firstRow, int32_t lastRow);

}  // namespace ibl::codecs

#endif
