// Radiance RGBE (.hdr) encoding of a float image, byte for byte as
// lib/rgbe.js writes it, with the rows spread over the module's threads.
#ifndef LATLONG_IBL_CODECS_RGBE_WRITE_H
#define LATLONG_IBL_CODECS_RGBE_WRITE_H

#include "codecs/file_bytes.h"
#include "lighting/lighting.h"

namespace ibl::codecs {

// The whole file: header, then every row, run-length coded when the width
// allows it (8 to 32767), flat otherwise.
ibl::lighting::Status encodeRgbe(ibl::lighting::ImageView image, FileBytes& file, ibl::lighting::Control& control);

}  // namespace ibl::codecs

#endif
