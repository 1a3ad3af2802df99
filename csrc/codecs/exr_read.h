// OpenEXR reading with the OpenEXR library, on the library's own thread
// pool, straight into a float RGB image (row 0 at the top: the first
// scanline of the data window, as every OpenEXR reader orders them).
//
// What is read is decided from the header first (exr_header.h: the part,
// the layer, the channels, the size), so that a file is refused before the
// library allocates for it. Then: the generic frame-buffer interface reads
// the colour channels of the part as 32-bit floats (half, float and uint
// alike) into their places in the image; luminance-chroma images go through
// the library's RGBA interface, which rebuilds their subsampled chroma and
// converts them to RGB as every program using that interface shows them.
// The data window lands in the display window (zero elsewhere); a
// latitude-longitude environment map is turned and a cube map resampled
// into this module's frame (exr_envmap.h).
#ifndef LATLONG_IBL_CODECS_EXR_READ_H
#define LATLONG_IBL_CODECS_EXR_READ_H

#include <cstddef>
#include <cstdint>

#include "codecs/exr_header.h"
#include "codecs/refusal.h"

namespace ibl::codecs {

// Reads the file in `bytes` as `plan` says (planExrRead of the same bytes)
// into `rgb`, plan.width * plan.height * 3 floats. Counts the NaN and
// infinite floats of the result in `nonFinite`. A file the library cannot
// read whole is refused (corrupt) with the library's reason.
Refusal readExr(const uint8_t* bytes, size_t size, const ExrFile& file, const ExrPlan& plan, float* rgb,
                int64_t& nonFinite);

}  // namespace ibl::codecs

#endif
