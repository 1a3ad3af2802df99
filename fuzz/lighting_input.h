// Shared pieces of the lighting fuzz targets: images of fuzzed sizes (1 to
// 32 texels a side, as the binding admits any size from 1) and texels, output
// buffers of exactly the size a kernel writes, and a Control that cancels a
// call after a fuzzed number of progress reports.
#ifndef LATLONG_IBL_FUZZ_LIGHTING_INPUT_H
#define LATLONG_IBL_FUZZ_LIGHTING_INPUT_H

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "lighting/lighting.h"

namespace fuzz {

constexpr int32_t kMaxLightingSide = 32;

// An image of fuzzed size; texels finite (as the binding lets through) or,
// now and then, anything (the kernels must still stay inside their buffers).
struct LightingImage {
  int32_t width;
  int32_t height;
  bool finite;
  Buffer texels;

  explicit LightingImage(FuzzedDataProvider& in)
      : width(in.ConsumeIntegralInRange<int32_t>(1, kMaxLightingSide)),
        height(in.ConsumeIntegralInRange<int32_t>(1, kMaxLightingSide)),
        finite(in.ConsumeIntegralInRange<int>(0, 7) != 0),
        texels(static_cast<size_t>(width) * height * 12) {
    texels.fill(in);
    if (!finite) return;
    float* f = texels.floats();
    for (size_t i = 0; i < texels.size() / 4; ++i) {
      // Finite and within a range whose sums stay finite.
      if (!std::isfinite(f[i]) || std::fabs(f[i]) > 1e30f) f[i] = 1.0f;
    }
  }
  ibl::lighting::ImageView view() { return {texels.floats(), width, height}; }
};

// Cancels after `after` progress reports (never when negative).
class FuzzControl final : public ibl::lighting::Control {
 public:
  explicit FuzzControl(FuzzedDataProvider& in)
      : after_(in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int>(0, 8) : -1) {}
  bool cancelled() const override { return after_ >= 0 && reports_.load() >= after_; }
  void progress(int64_t done, int64_t total) override {
    if (total <= 0 || done < 0 || done > total) {
      std::fprintf(stderr, "progress %lld of %lld\n", static_cast<long long>(done), static_cast<long long>(total));
      std::abort();
    }
    reports_.fetch_add(1);
  }
  bool mayCancel() const { return after_ >= 0; }

 private:
  int after_;
  std::atomic<int> reports_{0};
};

// Aborts unless the call ended as it may: ok, or cancelled when asked to.
inline void expectStatus(ibl::lighting::Status status, const FuzzControl& control) {
  using ibl::lighting::Status;
  if (status == Status::ok) return;
  if (status == Status::cancelled && control.mayCancel()) return;
  std::fprintf(stderr, "unexpected status %d\n", static_cast<int>(status));
  std::abort();
}

// Aborts when a finished call on finite input left a non-finite value.
inline void expectFinite(const float* values, size_t count, const char* what) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      std::fprintf(stderr, "%s: value %zu of %zu is not finite\n", what, i, count);
      std::abort();
    }
  }
}

}  // namespace fuzz

#endif
