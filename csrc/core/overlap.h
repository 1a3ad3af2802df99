// Whether two caller buffers share memory. Several calls compute in another
// order, or refuse, when their input and output overlap.
#ifndef LATLONG_IBL_CORE_OVERLAP_H
#define LATLONG_IBL_CORE_OVERLAP_H

#include <cstdint>

namespace ibl {

// True when [a, a + aBytes) and [b, b + bBytes) share a byte; an empty range
// shares none.
inline bool buffersOverlap(const void* a, int64_t aBytes, const void* b, int64_t bBytes) {
  if (aBytes <= 0 || bBytes <= 0) return false;
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + static_cast<uintptr_t>(bBytes) && pb < pa + static_cast<uintptr_t>(aBytes);
}

}  // namespace ibl

#endif
