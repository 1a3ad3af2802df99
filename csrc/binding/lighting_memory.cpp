#include "binding/lighting_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "binding/pyramid_cache.h"
#include "runtime/pages.h"

namespace ibl::binding {

namespace {

// Live blocks by start address. Lookups come from the script threads (a
// process may run several), releases from wherever the last reference drops.
std::mutex registryLock;
std::atomic<uint64_t> nextSerial{1};
std::map<uintptr_t, std::weak_ptr<Block>>& registry() {
  // Never destroyed, so a Block released during process exit can still erase its entry.
  static auto* blocks = new std::map<uintptr_t, std::weak_ptr<Block>>();
  return *blocks;
}

}  // namespace

std::shared_ptr<Block> Block::allocate(size_t floats) {
  if (floats > SIZE_MAX / sizeof(float)) return nullptr;
  size_t bytes = floats * sizeof(float);
  // In pages of their own (runtime/pages.h): freed, they leave the process.
  void* data = allocatePages(bytes);
  if (data == nullptr) return nullptr;
  std::shared_ptr<Block> block;
  try {
    block.reset(new Block(static_cast<float*>(data), floats, bytes, nextSerial.fetch_add(1)));
    std::lock_guard<std::mutex> guard(registryLock);
    registry()[reinterpret_cast<uintptr_t>(data)] = block;
  } catch (const std::bad_alloc&) {
    if (!block) freePages(data, bytes);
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
  freePages(data_, bytes_);
}

std::shared_ptr<Block> findBlock(const void* data, size_t bytes) {
  if (data == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(data);
  std::lock_guard<std::mutex> guard(registryLock);
  auto& blocks = registry();
  // The step back from upper_bound gives the last block starting at or before `start`.
  auto it = blocks.upper_bound(start);
  if (it == blocks.begin()) return nullptr;
  --it;
  std::shared_ptr<Block> block = it->second.lock();
  if (!block) return nullptr;
  uintptr_t end = it->first + block->bytes();
  // Comparing with end - start avoids overflow in start + bytes: 16 bytes at 1000 hold 8 from
  // 1008, but not 12.
  if (start < it->first || start > end || bytes > end - start) return nullptr;
  return block;
}

Napi::Float32Array lendBlock(Napi::Env env, std::shared_ptr<Block> block) {
  auto* owner = new std::shared_ptr<Block>(std::move(block));
  Napi::ArrayBuffer buffer;
  try {
    buffer = Napi::ArrayBuffer::New(env, (*owner)->data(), (*owner)->floats() * sizeof(float),
                                    [](Napi::Env, void*, std::shared_ptr<Block>* held) {
                                      if (*held && (*held)->lent_ == held) (*held)->lent_ = nullptr;
                                      delete held;
                                    }, owner);
  } catch (...) {
    delete owner;
    throw;
  }
  if ((*owner)->lent_ == nullptr) (*owner)->lent_ = owner;
  return Napi::Float32Array::New(env, (*owner)->floats(), buffer, 0);
}

bool releaseBlock(Napi::ArrayBuffer buffer) {
  if (buffer.IsDetached() || buffer.ByteLength() == 0) return false;
  std::shared_ptr<Block> block = findBlock(buffer.Data(), buffer.ByteLength());
  if (!block || block->data() != buffer.Data() || block->bytes() != buffer.ByteLength() || block->lent_ == nullptr) {
    return false;
  }
  std::shared_ptr<Block>* held = block->lent_;
  // The buffer's own reference is taken out first: its finalizer, whenever
  // it runs (during the detach or after), finds it empty.
  std::shared_ptr<Block> kept = std::move(*held);
  block->lent_ = nullptr;
  if (napi_detach_arraybuffer(buffer.Env(), buffer) != napi_ok) {
    *held = std::move(kept);
    block->lent_ = held;
    return false;
  }
  return true;  // the last reference, unless a call still reads the Block, goes with `kept` and `block`
}

}  // namespace ibl::binding
