// Radiance RGBE (.hdr) reading: the text header, then the scanlines, flat,
// run-length coded (each channel of a scanline coded on its own) or in the
// old run-length form (a texel 1, 1, 1, n repeats the one before it), in
// any of the eight scanline orders of the resolution line, decoded on the
// module's threads straight into a float image with row 0 at the top.
//
// A texel (r, g, b, e) is (r, g, b) x 2^(e - 128) / 255, computed in double
// precision and rounded to float: three.js's HDRLoader's reading, float for
// float, so that the bake's files light a three.js scene as the input file
// does there. (The format's own reader takes (m + 1/2) / 256 of the
// exponent's unit; the two stay within 1/256 of a texel's largest channel.)
#ifndef LATLONG_IBL_CODECS_RGBE_READ_H
#define LATLONG_IBL_CODECS_RGBE_READ_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/refusal.h"
#include "lighting/lighting.h"

namespace ibl::codecs {

struct RgbeHeader {
  int32_t width = 0;
  int32_t height = 0;
  // The resolution line's axes: scanlines run along X (rows) when yMajor,
  // along Y (columns) otherwise; the first scanline is the top row (or the
  // left column), and a scanline runs left to right (or top to bottom),
  // unless these say otherwise.
  bool yMajor = true;
  bool bottomFirst = false;   // "+Y": the first row in the file is the bottom one
  bool rightFirst = false;    // "-X": the first column in the file is the right one
  std::string resolution;     // the resolution line as written, e.g. "-Y 512 +X 1024"
  // EXPOSURE= values multiplied together (1 when there are none). The texels
  // are read as stored; the caller says what it does with this.
  double exposure = 1;
  bool exposureGiven = false;
  // Where the first scanline starts.
  size_t dataStart = 0;

  int32_t scanlines() const { return yMajor ? height : width; }
  int32_t scanlineLength() const { return yMajor ? width : height; }
};

// Reads the header of an .hdr file (starting "#?"): the lines up to the
// empty one (FORMAT= with or without spaces, or none at all, which means
// 32-bit_rle_rgbe; EXPOSURE=; anything else is skipped), then the resolution
// line. Refuses XYZE pixels and sizes past checkImageSize (a variant, or too
// large) and a header that does not parse (corrupt). Looks at the first
// 64 KiB at most.
Refusal readRgbeHeader(const uint8_t* bytes, size_t size, RgbeHeader& header);

// Decodes every scanline into `rgb` (width * height * 3 floats, row 0 at the
// top whatever the file's scanline order). Every scanline is checked to be
// complete and well formed before any is decoded, so a damaged file is
// refused (corrupt, naming the scanline) with `rgb` left partly written but
// never reported as read. Runs on the module's pool; returns `cancelled` in
// `status` when the control asks it to stop.
Refusal decodeRgbe(const uint8_t* bytes, size_t size, const RgbeHeader& header, float* rgb,
                   ibl::lighting::Control& control, ibl::lighting::Status& status);

}  // namespace ibl::codecs

#endif
