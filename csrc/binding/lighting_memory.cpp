#include "binding/lighting_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "binding/pyramid_cache.h"

namespace ibl::binding {

namespace {

// Live blocks by start address. Lookups come from the script threads (a
// process may run several), releases from wherever the last reference drops.
std::mutex registryLock;
std::atomic<uint64_t> nextSerial{1};
std::map<uintptr_t, std::weak_ptr<Block>>& registry() {
  static auto* blocks = new std::map<uintptr_t, std::weak_ptr<Block>>();
  return *blocks;
}

// Images of megabytes come in whole huge pages where the system has them
// (Linux's transparent huge pages when asked for): a first touch of a
// 400 MB image then takes a few hundred page faults instead of a hundred
// thousand, whichever thread touches it first.
void* allocateBytes(size_t bytes) {
#ifdef __linux__
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes >= 4 * kHugePage) {
    void* data = nullptr;
    if (posix_memalign(&data, kHugePage, bytes) != 0) return nullptr;
    madvise(data, (bytes + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
    return data;
  }
#endif
  return std::malloc(bytes > 0 ? bytes : 1);
}

}  // namespace

std::shared_ptr<Block> Block::allocate(size_t floats) {
  if (floats > SIZE_MAX / sizeof(float)) return nullptr;
  size_t bytes = floats * sizeof(float);
  void* data = allocateBytes(bytes);
  if (data == nullptr) return nullptr;
  std::shared_ptr<Block> block;
  try {
    block.reset(new Block(static_cast<float*>(data), floats, bytes, nextSerial.fetch_add(1)));
    std::lock_guard<std::mutex> guard(registryLock);
    registry()[reinterpret_cast<uintptr_t>(data)] = block;
  } catch (const std::bad_alloc&) {
    if (!block) std::free(data);
    return nullptr;
  }
  return block;
}

Block::~Block() {
  forgetPyramidsOf(serial_);
  {
    std::lock_guard<std::mutex> guard(registryLock);
    registry().erase(reinterpret_cast<uintptr_t>(data_));
  }
  std::free(data_);
}

std::shared_ptr<Block> findBlock(const void* data, size_t bytes) {
  if (data == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(data);
  std::lock_guard<std::mutex> guard(registryLock);
  auto& blocks = registry();
  auto it = blocks.upper_bound(start);
  if (it == blocks.begin()) return nullptr;
  --it;
  std::shared_ptr<Block> block = it->second.lock();
  if (!block) return nullptr;
  uintptr_t end = it->first + block->bytes();
  if (start < it->first || start > end || bytes > end - start) return nullptr;
  return block;
}

Napi::Float32Array lendBlock(Napi::Env env, std::shared_ptr<Block> block) {
  auto* owner = new std::shared_ptr<Block>(std::move(block));
  Napi::ArrayBuffer buffer;
  try {
    buffer = Napi::ArrayBuffer::New(env, (*owner)->data(), (*owner)->floats() * sizeof(float),
                                    [](Napi::Env, void*, std::shared_ptr<Block>* held) { delete held; }, owner);
  } catch (...) {
    delete owner;
    throw;
  }
  return Napi::Float32Array::New(env, (*owner)->floats(), buffer, 0);
}

}  // namespace ibl::binding
