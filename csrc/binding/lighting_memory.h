// Float storage owned by the lighting module and lent to JavaScript.
//
// Every image the module returns lives in a Block: a Float32Array over
// external memory whose bytes the module owns. A worker thread reading a
// Block holds a reference to it, so the memory outlives the call whatever the
// script does to its ArrayBuffer meanwhile (detach it, transfer it, drop it).
// Arrays the module did not make are copied into a Block by the script thread
// before any worker reads them; see lib/lighting.js.
#ifndef LATLONG_IBL_BINDING_LIGHTING_MEMORY_H
#define LATLONG_IBL_BINDING_LIGHTING_MEMORY_H

#include <napi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ibl::binding {

class Block {
 public:
  // Uninitialised storage for `floats` floats, or null when there is not
  // enough memory.
  static std::shared_ptr<Block> allocate(size_t floats);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  float* data() const { return data_; }
  size_t floats() const { return floats_; }
  size_t bytes() const { return bytes_; }
  // Different for every Block of the process, never used again.
  uint64_t serial() const { return serial_; }

  // Marks the texels as never written again (the script's promise, see
  // sealBlock): calls then key their pyramid by the Block alone instead of
  // a fingerprint of every texel.
  void seal() { sealed_.store(true, std::memory_order_release); }
  bool sealed() const { return sealed_.load(std::memory_order_acquire); }

 private:
  Block(float* data, size_t floats, size_t bytes, uint64_t serial)
      : data_(data), floats_(floats), bytes_(bytes), serial_(serial) {}
  float* data_;
  size_t floats_;
  size_t bytes_;
  uint64_t serial_;
  std::atomic<bool> sealed_{false};
  // The reference the array lent over the whole Block holds (lendBlock),
  // while it does; touched on the script thread only.
  std::shared_ptr<Block>* lent_ = nullptr;
  friend Napi::Float32Array lendBlock(Napi::Env env, std::shared_ptr<Block> block);
  friend bool releaseBlock(Napi::ArrayBuffer buffer);
};

// The Block that holds all of [data, data + bytes), if that range lies in a
// live Block of this process, else null.
std::shared_ptr<Block> findBlock(const void* data, size_t bytes);

// A Float32Array over the whole of `block`; the array keeps the block alive.
Napi::Float32Array lendBlock(Napi::Env env, std::shared_ptr<Block> block);

// Detaches `buffer`, when it is the buffer of a lent Block, and drops the
// reference it held: the Block's memory goes back to the system as soon as
// no call reads it any more, without waiting for the collector. Returns
// whether it did.
bool releaseBlock(Napi::ArrayBuffer buffer);

}  // namespace ibl::binding

#endif
