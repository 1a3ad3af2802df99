// Whether the AVX2 kernels may run: the CPU has AVX2 and LATLONG_IBL_SIMD
// does not narrow the choice to the portable code ("generic" or "scalar"),
// which lets tests run the portable paths on a wider CPU.
#ifndef LATLONG_IBL_SIMD_CHOICE_H
#define LATLONG_IBL_SIMD_CHOICE_H

#include <cstdlib>
#include <cstring>

namespace ibl {

inline bool avx2Enabled() {
#if defined(__x86_64__) && defined(__GNUC__)
  const char* narrow = std::getenv("LATLONG_IBL_SIMD");
  if (narrow && (std::strcmp(narrow, "generic") == 0 || std::strcmp(narrow, "scalar") == 0)) {
    return false;
  }
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace ibl

#endif
