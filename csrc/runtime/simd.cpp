/*
 * Turns the LATLONG_IBL_SIMD variable and the CPU's features into one choice of vector path.
 * simdSetting reads the environment afresh on each call, vectorPath weighs it against the build
 * and the CPU, and avx2Enabled derives its answer from vectorPath.
 */
#include "runtime/simd.h"

#include <cstdlib>
#include <cstring>

namespace ibl {

SimdSetting simdSetting() {
  const char* narrow = std::getenv("LATLONG_IBL_SIMD");
  if (narrow == nullptr) return SimdSetting::kWidest;
  if (std::strcmp(narrow, "generic") == 0) return SimdSetting::kGeneric;
  if (std::strcmp(narrow, "scalar") == 0) return SimdSetting::kScalar;
  if (std::strcmp(narrow, "library") == 0) return SimdSetting::kLibrary;
  return SimdSetting::kWidest;
}

bool vectorPath(VectorPath* path) {
  const SimdSetting setting = simdSetting();
  if (setting == SimdSetting::kScalar) return false;
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  // kLibrary passes this test too, since it changes the math routines and not the lane width.
  if (setting != SimdSetting::kGeneric && __builtin_cpu_supports("avx2")) {
    *path = VectorPath::kAvx2;
    return true;
  }
#endif
#if defined(__GNUC__) || defined(__clang__)
  *path = VectorPath::kPortable;
  return true;
#else
  (void)path;
  return false;
#endif
}

bool avx2Enabled() {
#if defined(__x86_64__) && defined(__GNUC__)
  VectorPath path;
  // The result is tested first because vectorPath leaves path unset when it returns false.
  return vectorPath(&path) && path == VectorPath::kAvx2;
#else
  return false;
#endif
}

}  // namespace ibl
