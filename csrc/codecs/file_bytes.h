// The bytes of a file being made, in a vector whose growth leaves the new
// bytes unwritten, so that the threads that fill them are the first to
// touch their pages.
#ifndef LATLONG_IBL_CODECS_FILE_BYTES_H
#define LATLONG_IBL_CODECS_FILE_BYTES_H

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ibl::codecs {

// An allocator whose construct() leaves a value unwritten.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FileBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

}  // namespace ibl::codecs

#endif
