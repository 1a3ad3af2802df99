// The lane arc cosine and atan2 of kernels/lane_math.h over whole arrays, for
// code that wants them outside a kernel (the cube faces) and for the tests
// that compare them with the C library's acosf and atan2f.
#ifndef LATLONG_IBL_KERNELS_LANE_ARRAYS_H
#define LATLONG_IBL_KERNELS_LANE_ARRAYS_H

#include <cstdint>

#include "runtime/simd.h"

namespace ibl {

// Whether the lane arc cosine and atan2 of the vector path in use give the C
// library's results on a probe of some 40,000 inputs (decided once per
// process, in about a millisecond). The lanes follow one C library's float
// routines; under another library they must not be used.
bool vectorMathMatchesLibrary();

// Lane-wise arc cosine and atan2(y, x) over n values on a chosen path; false
// when this build or CPU lacks the path.
bool acosOnPath(VectorPath path, const float* x, float* out, int64_t n);
bool atan2OnPath(VectorPath path, const float* y, const float* x, float* out, int64_t n);

}  // namespace ibl

#endif
