// Radiance RGBE (.hdr) encoding of a float image, byte for byte as
// lib/rgbe.js writes it, with the rows spread over the module's threads.
#ifndef LATLONG_IBL_BINDING_RGBE_H
#define LATLONG_IBL_BINDING_RGBE_H

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lighting/lighting.h"

namespace ibl::binding {

// An allocator whose vectors leave the bytes they grow by unwritten, so that
// the threads that fill them are the first to touch their pages.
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

// The bytes of a file being made.
using FileBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// The whole file: header, then every row, run-length coded when the width
// allows it (8 to 32767), flat otherwise.
ibl::lighting::Status encodeRgbe(ibl::lighting::ImageView image, FileBytes& file, ibl::lighting::Control& control);

}  // namespace ibl::binding

#endif
