// What the lighting module's exrHeader() returns for a file: the plan of
// codecs/exr_header.h as a plain object.
#ifndef LATLONG_IBL_BINDING_EXR_DESCRIPTION_H
#define LATLONG_IBL_BINDING_EXR_DESCRIPTION_H

#include <napi.h>

#include "codecs/exr_header.h"

namespace ibl::binding {

// { width, height, part, parts, partName, layer, colour ('rgb', 'luminance'
// or 'luminance-chroma'), channels, pixel ('half', 'float', 'uint' or
// 'mixed'), compression, tiled, levels ('one', 'mipmap', 'ripmap'),
// multiPart, envmap ('latlong', 'cube' or null), windowsMatch (data window
// equal to the display window), notes }
Napi::Object describeExrPlan(Napi::Env env, const ibl::codecs::ExrFile& file, const ibl::codecs::ExrPlan& plan);

}  // namespace ibl::binding

#endif
