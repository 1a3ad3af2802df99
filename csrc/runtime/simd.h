// The one switch between the vector paths. The widest path the CPU and the
// build offer runs unless LATLONG_IBL_SIMD narrows the choice, which lets
// tests run the narrower paths on a wider CPU:
//   "generic"  portable vectors (SSE2 on x86-64, NEON on arm64),
//   "scalar"   no vectors,
//   "library"  the widest vectors, with arc cosine and atan2 from the C
//              library instead of the lanes' own.
// Any other value, or none, leaves the choice to the CPU.
#ifndef LATLONG_IBL_RUNTIME_SIMD_H
#define LATLONG_IBL_RUNTIME_SIMD_H

namespace ibl {

enum class SimdSetting { kWidest, kGeneric, kScalar, kLibrary };

// LATLONG_IBL_SIMD as read now (callers that decide once keep the answer).
SimdSetting simdSetting();

// The two vector paths of the kernels: eight AVX2 lanes, or the compiler's
// portable vectors.
enum class VectorPath { kAvx2, kPortable };

// The vector path the kernels take: the widest one this build and CPU offer
// that the setting allows. False when no vector code runs ("scalar", or a
// compiler without vector extensions).
bool vectorPath(VectorPath* path);

// Whether the AVX2 code may run: the CPU has AVX2 and the setting does not
// narrow the choice to the portable code ("generic" or "scalar").
bool avx2Enabled();

}  // namespace ibl

#endif
