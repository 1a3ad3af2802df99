// runtime/pages.h: arrays in pages of their own hold what is written, are
// aligned for huge pages when large, and give back whole pages on request.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/pages.h"

namespace {

TEST(Pages, ArraysOfEverySizeHoldWhatIsWrittenAndGiveBackWholePages) {
  for (size_t bytes : {size_t(0), size_t(100), ibl::kOwnPagesFrom - 4, ibl::kOwnPagesFrom, size_t(5) << 20,
                       size_t(8) << 20, (size_t(9) << 20) + 12}) {
    ibl::PagedFloats a = ibl::allocateFloats(bytes / sizeof(float));
    ASSERT_NE(a.get(), nullptr);
    const size_t n = bytes / sizeof(float);
    for (size_t k = 0; k < n; ++k) a[k] = static_cast<float>(k);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(a[k], static_cast<float>(k)) << bytes;
    if (bytes >= (size_t(8) << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % (size_t(2) << 20), 0u) << "huge-page aligned";
    }
    // Given back: whole pages inside the range read as zero, the rest holds.
    const size_t end = ibl::discardPages(a.get(), n * sizeof(float), 0, n * sizeof(float) / 2);
    EXPECT_LE(end, n * sizeof(float) / 2);
    for (size_t k = 0; k < n; ++k) {
      const float want = k * sizeof(float) < end ? 0.0f : static_cast<float>(k);
      ASSERT_EQ(a[k], want) << bytes << " at " << k;
    }
    if (bytes >= (size_t(8) << 20)) {
      EXPECT_GT(end, 0u) << "a large array gives back its first half's whole pages";
    }
  }
}

}  // namespace
