// Arrays of a megabyte or more in pages of their own, given back to the
// system as soon as they are freed.
//
// The C library keeps freed blocks of up to tens of megabytes for later
// allocations, in one heap per thread that allocated them: the levels and
// results of a bake, made on whichever thread runs a call, would otherwise
// stay resident after they are freed, a few times over. Small arrays still
// come from the C library. Arrays of several megabytes are aligned to, and
// asked for in, huge pages where Linux has them, so that a first touch of a
// 400 MB image takes a few hundred page faults instead of a hundred
// thousand, whichever thread touches it first.
#ifndef LATLONG_IBL_RUNTIME_PAGES_H
#define LATLONG_IBL_RUNTIME_PAGES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace ibl {

// At least this many bytes take pages of their own.
constexpr size_t kOwnPagesFrom = size_t(1) << 20;

// `bytes` bytes of uninitialised storage (zero where they are pages of
// their own), or null when there is not enough memory. Free with
// freePages(p, bytes), the same `bytes`.
// The length of the mapping of `bytes` bytes in pages of their own.
inline size_t pagedLength(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  const size_t page = bytes >= 4 * kHugePage ? kHugePage : 4096;
  return (bytes + page - 1) / page * page;
}

inline void* allocatePages(size_t bytes) {
#ifdef __linux__
  if (bytes >= kOwnPagesFrom) {
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t length = pagedLength(bytes);
    if (length < 4 * kHugePage) {
      void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return mapped == MAP_FAILED ? nullptr : mapped;
    }
    // Mapped with a huge page to spare, then trimmed to whole huge pages.
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
#endif
  return std::malloc(bytes > 0 ? bytes : 1);
}

inline void freePages(void* p, size_t bytes) {
  if (p == nullptr) return;
#ifdef __linux__
  if (bytes >= kOwnPagesFrom) {
    munmap(p, pagedLength(bytes));
    return;
  }
#endif
  std::free(p);
}

// Gives back the whole pages within bytes [from, to) of an array that
// allocatePages(bytes) made (they read as zero afterwards); returns the end
// of what was given back, for the next call's `from`. Does nothing for an
// array from the C library.
inline size_t discardPages(void* p, size_t bytes, size_t from, size_t to) {
#ifdef __linux__
  if (bytes >= kOwnPagesFrom && p != nullptr) {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t page = bytes >= 4 * kHugePage ? kHugePage : 4096;
    const size_t a = (from + page - 1) / page * page, b = std::min(to, bytes) / page * page;
    if (b <= a) return from;
    madvise(static_cast<char*>(p) + a, b - a, MADV_DONTNEED);
    return b;
  }
#endif
  (void)p;
  (void)bytes;
  (void)to;
  return from;
}

template <class T>
struct PagesDeleterOf {
  size_t bytes = 0;
  void operator()(T* p) const { freePages(p, bytes); }
};

struct PagesDeleter {
  size_t bytes = 0;
  void operator()(float* p) const { freePages(p, bytes); }
};

// An owned array of floats in pages of its own (when it is large).
using PagedFloats = std::unique_ptr<float[], PagesDeleter>;

// `count` uninitialised floats; throws std::bad_alloc when there is not
// enough memory.
inline PagedFloats allocateFloats(size_t count) {
  if (count > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(float);
  float* p = static_cast<float*>(allocatePages(bytes));
  if (p == nullptr) throw std::bad_alloc();
  return PagedFloats(p, PagesDeleter{bytes});
}

}  // namespace ibl

#endif
