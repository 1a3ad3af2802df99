// The JavaScript face of the lighting kernels (csrc/lighting/lighting.h).
//
// Each function checks its arguments on the script thread, then runs the
// kernel on a worker thread and settles a Promise. It returns
// [promise, cancel]: calling cancel() asks the kernel to stop, and the
// promise then rejects with an Error named AbortError. Progress goes to the
// optional callback as a fraction; nothing is printed.
//
// Inputs must be Float32Arrays that lie inside storage this module owns (a
// Block, see lighting_memory.h): lib/lighting.js copies anything else into a
// Block first, so that no worker ever reads memory the script can free.
// lib/lighting.js gives every argument its friendly checks and messages;
// the checks here only keep a direct call from doing harm.
#include <napi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binding/codec_errors.h"
#include "binding/exr_description.h"
#include "binding/lighting_memory.h"
#include "binding/pyramid_cache.h"
#include "codecs/exr_header.h"
#include "codecs/rgbe_read.h"
#include "codecs/rgbe_write.h"
#include "lighting/lighting.h"
#include "runtime/lifeline.h"
#include "runtime/parallel.h"
#include "runtime/resident.h"

namespace ibl::binding {

namespace lighting = ibl::lighting;
using ibl::codecs::FileBytes;

// The supported range. Sides and texel counts keep every byte offset within
// the kernels' 32-bit sizes: an image holds at most 3 GiB of floats.
constexpr int64_t kMaxSide = 65536;
constexpr int64_t kMaxTexels = int64_t(1) << 28;
constexpr int64_t kMaxFaceSize = 4096;
constexpr int64_t kMaxSamples = 65536;
constexpr int64_t kMaxTableSize = 4096;

namespace {

// Progress and cancellation for one call. The kernels report (done, total)
// per stage; a call's stages share the fraction 0..1 in fixed spans.
class CallControl final : public lighting::Control {
 public:
  using Sender = std::function<void(double)>;
  CallControl(const std::atomic<bool>& cancel, Sender send) : cancel_(cancel), send_(std::move(send)) {}

  bool cancelled() const override { return cancel_.load(std::memory_order_relaxed); }

  void progress(int64_t done, int64_t total) override {
    if (total <= 0) return;
    double part = std::min(1.0, std::max(0.0, static_cast<double>(done) / static_cast<double>(total)));
    std::lock_guard<std::mutex> guard(lock_);
    report(start_ + span_ * part);
  }

  // The next stage covers [start, start + span) of the call.
  void stage(double start, double span) {
    std::lock_guard<std::mutex> guard(lock_);
    report(start);
    start_ = start;
    span_ = span;
  }

 private:
  // Sends fractions that moved on by a step, at most about 500 per call.
  void report(double fraction) {
    if (fraction <= last_ || (fraction < 1 && fraction < last_ + 0.002)) return;
    last_ = fraction;
    send_(fraction);
  }

  const std::atomic<bool>& cancel_;
  Sender send_;
  std::mutex lock_;
  double start_ = 0;
  double span_ = 1;
  double last_ = 0;
};

// What a call leaves for the script thread.
struct Outcome {
  lighting::Status status = lighting::Status::ok;
  std::string rangeError;           // refused input, found on the worker
  ibl::codecs::Refusal refusal;     // a file a reader does not read
  std::shared_ptr<Block> floats;    // an image, cube or table
  double coefficients[27] = {};
  bool harmonics = false;
  std::unique_ptr<FileBytes> bytes;  // an encoded file
};

using Task = std::function<void(CallControl&, Outcome&)>;

// Encoded files lent to the script as Buffers, by the address of their
// bytes, so that release() can free one as soon as it is written.
std::mutex lentFilesLock;
std::map<const uint8_t*, FileBytes*>& lentFiles() {
  static auto* files = new std::map<const uint8_t*, FileBytes*>();  // never freed: finalizers may run during exit
  return *files;
}

Napi::Buffer<uint8_t> lendFile(Napi::Env env, std::unique_ptr<FileBytes> file) {
  FileBytes* bytes = file.release();
  Napi::Buffer<uint8_t> buffer;
  try {
    buffer = Napi::Buffer<uint8_t>::New(env, bytes->data(), bytes->size(), [](Napi::Env, uint8_t* data, FileBytes* held) {
      {
        std::lock_guard<std::mutex> guard(lentFilesLock);
        auto it = lentFiles().find(data);
        if (it != lentFiles().end() && it->second == held) lentFiles().erase(it);
      }
      delete held;
    }, bytes);
  } catch (...) {
    delete bytes;
    throw;
  }
  if (bytes->size() > 0) {
    std::lock_guard<std::mutex> guard(lentFilesLock);
    lentFiles()[bytes->data()] = bytes;
  }
  return buffer;
}

// Frees the bytes of a lent file now, the whole of whose buffer `buffer`
// is, and detaches it. Returns whether it did.
bool releaseFile(Napi::ArrayBuffer buffer) {
  if (buffer.IsDetached() || buffer.ByteLength() == 0) return false;
  FileBytes* held = nullptr;
  {
    std::lock_guard<std::mutex> guard(lentFilesLock);
    auto it = lentFiles().find(static_cast<const uint8_t*>(buffer.Data()));
    if (it == lentFiles().end() || it->second->size() != buffer.ByteLength()) return false;
    held = it->second;
  }
  // The bytes are taken out before the detach: the buffer's finalizer,
  // whenever it runs, finds the file empty.
  FileBytes taken;
  taken.swap(*held);
  if (napi_detach_arraybuffer(buffer.Env(), buffer) != napi_ok) {
    taken.swap(*held);
    return false;
  }
  std::lock_guard<std::mutex> guard(lentFilesLock);
  lentFiles().erase(taken.data());
  return true;  // `taken` frees the bytes here
}

class Call final : public Napi::AsyncProgressWorker<double> {
 public:
  Call(Napi::Env env, Napi::Value onProgress, std::shared_ptr<std::atomic<bool>> cancel, Task task, Napi::Value keep)
      : Napi::AsyncProgressWorker<double>(env, "latlong-ibl.lighting"),
        deferred_(Napi::Promise::Deferred::New(env)),
        cancel_(std::move(cancel)),
        task_(std::move(task)) {
    if (onProgress.IsFunction()) onProgress_ = Napi::Persistent(onProgress.As<Napi::Function>());
    if (keep.IsObject()) keep_ = Napi::Persistent(keep.As<Napi::Object>());
  }

  Napi::Promise promise() const { return deferred_.Promise(); }

  void Execute(const ExecutionProgress& progress) override {
    CallControl control(*cancel_, [&progress](double f) { progress.Send(&f, 1); });
    try {
      task_(control, outcome_);
    } catch (const std::bad_alloc&) {
      outcome_.status = lighting::Status::outOfMemory;
      outcome_.floats.reset();
    }
    // The inputs are released here, off the script thread.
    task_ = nullptr;
  }

  void OnProgress(const double* fraction, size_t count) override {
    if (fraction == nullptr || count == 0 || onProgress_.IsEmpty()) return;
    try {
      onProgress_.Call({Napi::Number::New(Env(), *fraction)});
    } catch (const Napi::Error&) {
      // lib/lighting.js catches what a caller's callback throws, so a call
      // that fails here means this thread's environment is going away (a
      // worker terminated, a process exiting): nobody waits for the result,
      // and the kernel stops instead of holding up the teardown.
      cancel_->store(true, std::memory_order_relaxed);
    }
  }

  // Once this thread's environment is going away (a worker terminated, a
  // process exiting), no promise can settle: every step here then fails
  // with a Napi::Error, which is dropped with the call. The build defines
  // NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS for the same reason: an error
  // that cannot be thrown into a dying environment is dropped, never
  // thrown out of a callback of the host.
  void OnOK() override {
    try {
      settle();
    } catch (const Napi::Error& error) {
      reject(error);
    }
  }

  void OnError(const Napi::Error& error) override { reject(error); }

 private:
  void reject(const Napi::Error& error) {
    try {
      deferred_.Reject(error.Value());
    } catch (const Napi::Error&) {
      // the environment is going away: the call is dropped
    }
  }

  void settle() {
    Napi::Env env = Env();
    if (outcome_.status == lighting::Status::cancelled) {
      Napi::Error error = Napi::Error::New(env, "the call was aborted");
      error.Set("name", Napi::String::New(env, "AbortError"));
      deferred_.Reject(error.Value());
    } else if (outcome_.status == lighting::Status::outOfMemory) {
      deferred_.Reject(Napi::RangeError::New(env, "not enough memory for the call").Value());
    } else if (outcome_.refusal) {
      deferred_.Reject(refusalError(env, outcome_.refusal).Value());
    } else if (!outcome_.rangeError.empty()) {
      deferred_.Reject(Napi::RangeError::New(env, outcome_.rangeError).Value());
    } else if (outcome_.harmonics) {
      Napi::Array list = Napi::Array::New(env, 27);
      for (uint32_t k = 0; k < 27; ++k) list.Set(k, Napi::Number::New(env, outcome_.coefficients[k]));
      deferred_.Resolve(list);
    } else if (outcome_.bytes) {
      deferred_.Resolve(lendFile(env, std::move(outcome_.bytes)));
    } else if (outcome_.floats) {
      deferred_.Resolve(lendBlock(env, std::move(outcome_.floats)));
    } else {
      deferred_.Resolve(env.Undefined());
    }
  }

  Napi::Promise::Deferred deferred_;
  Napi::FunctionReference onProgress_;
  Napi::ObjectReference keep_;  // memory of the script's that the call reads, kept alive until it settles
  std::shared_ptr<std::atomic<bool>> cancel_;
  Task task_;
  Outcome outcome_;
};

// Queues the call and returns [promise, cancel]. `keep`, when an object,
// stays referenced (so not collected) until the call has settled.
Napi::Value start(Napi::Env env, Napi::Value onProgress, Task task, Napi::Value keep = Napi::Value()) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto* call = new Call(env, onProgress, cancel, std::move(task), keep);
  Napi::Promise promise = call->promise();
  call->Queue();
  Napi::Function stop = Napi::Function::New(env, [cancel](const Napi::CallbackInfo&) {
    cancel->store(true, std::memory_order_relaxed);
  }, "cancel");
  Napi::Array pair = Napi::Array::New(env, 2);
  pair.Set(0u, promise);
  pair.Set(1u, stop);
  return pair;
}

// ---- arguments ----

[[noreturn]] void typeError(Napi::Env env, const std::string& text) { throw Napi::TypeError::New(env, text); }
[[noreturn]] void rangeError(Napi::Env env, const std::string& text) { throw Napi::RangeError::New(env, text); }

int64_t integerArg(const Napi::CallbackInfo& info, size_t i, const char* name, int64_t min, int64_t max) {
  Napi::Env env = info.Env();
  if (i >= info.Length() || !info[i].IsNumber()) typeError(env, std::string(name) + " must be a number");
  double v = info[i].As<Napi::Number>().DoubleValue();
  if (!(v == std::floor(v))) rangeError(env, std::string(name) + " must be a whole number");
  if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max))) {
    rangeError(env, std::string(name) + " must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return static_cast<int64_t>(v);
}

double numberArg(const Napi::CallbackInfo& info, size_t i, const char* name, double min, double max) {
  Napi::Env env = info.Env();
  if (i >= info.Length() || !info[i].IsNumber()) typeError(env, std::string(name) + " must be a number");
  double v = info[i].As<Napi::Number>().DoubleValue();
  if (!(v >= min && v <= max)) rangeError(env, std::string(name) + " must be from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

struct Input {
  std::shared_ptr<Block> block;
  lighting::ImageView view;
};

void checkSize(Napi::Env env, int64_t w, int64_t h, const char* what) {
  if (w * h > kMaxTexels) rangeError(env, std::string(what) + " has more than 2^28 texels");
}

// An image at arguments i (data), i + 1 (width), i + 2 (height).
Input imageArg(const Napi::CallbackInfo& info, size_t i) {
  Napi::Env env = info.Env();
  int64_t w = integerArg(info, i + 1, "image.width", 1, kMaxSide);
  int64_t h = integerArg(info, i + 2, "image.height", 1, kMaxSide);
  checkSize(env, w, h, "image");
  if (!info[i].IsTypedArray() || info[i].As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    typeError(env, "image.data must be a Float32Array");
  }
  Napi::Float32Array array = info[i].As<Napi::Float32Array>();
  size_t floats = static_cast<size_t>(w * h * 3);
  if (array.ElementLength() != floats) rangeError(env, "image.data must hold width * height * 3 floats");
  Input input;
  input.block = findBlock(array.Data(), floats * sizeof(float));
  if (!input.block) typeError(env, "image.data must be storage of this module (lib/lighting.js copies other arrays)");
  input.view = {array.Data(), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return input;
}

Napi::Value progressArg(const Napi::CallbackInfo& info, size_t i) {
  if (i >= info.Length() || info[i].IsUndefined() || info[i].IsNull()) return info.Env().Undefined();
  if (!info[i].IsFunction()) typeError(info.Env(), "onProgress must be a function");
  return info[i];
}

// ---- work on the worker thread ----

const char* nonFiniteName(float v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Infinity" : "-Infinity";
}

// Whether n floats are all finite: none has every exponent bit set.
bool allFinite(const float* p, int64_t n) {
  uint32_t bad = 0;
  for (int64_t k = 0; k < n; ++k) {
    uint32_t bits;
    std::memcpy(&bits, p + k, sizeof bits);
    bad |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

// Refuses an input with a NaN or infinite texel, naming the first one.
bool checkFinite(const lighting::ImageView& view, Outcome& outcome) {
  const int64_t rowFloats = int64_t(view.width) * 3;
  std::atomic<int64_t> first{std::numeric_limits<int64_t>::max()};
  ibl::parallelFor(view.height, [&](int64_t row) {
    const float* p = view.rgb + row * rowFloats;
    if (allFinite(p, rowFloats)) return;
    for (int64_t k = 0; k < rowFloats; ++k) {
      if (!std::isfinite(p[k])) {
        int64_t at = row * rowFloats + k;
        int64_t seen = first.load();
        while (at < seen && !first.compare_exchange_weak(seen, at)) {
        }
        return;
      }
    }
  }, nullptr, 64);
  int64_t at = first.load();
  if (at == std::numeric_limits<int64_t>::max()) return true;
  int64_t texel = at / 3;
  static const char* kChannel[] = {"red", "green", "blue"};
  outcome.rangeError = "image.data[" + std::to_string(at) + "] is " + nonFiniteName(view.rgb[at]) + " (texel row " +
                       std::to_string(texel / view.width) + ", column " + std::to_string(texel % view.width) + ", " +
                       kChannel[at % 3] + "): texels must be finite";
  return false;
}

// The fingerprint of every texel of the image (pyramid_cache.h), row by row
// on the pool.
uint64_t fingerprintImage(const lighting::ImageView& view) {
  const int64_t rowFloats = int64_t(view.width) * 3;
  std::vector<uint64_t> rows(static_cast<size_t>(view.height));
  ibl::parallelFor(view.height, [&](int64_t row) {
    rows[static_cast<size_t>(row)] = fingerprintFloats(view.rgb + row * rowFloats, rowFloats);
  }, nullptr, 64);
  return combineFingerprints(rows.data(), view.height);
}

std::shared_ptr<Block> output(size_t floats, Outcome& outcome) {
  std::shared_ptr<Block> block = Block::allocate(floats);
  if (!block) outcome.status = lighting::Status::outOfMemory;
  return block;
}

// Checks the input, builds its pyramid in the first part of the call
// (unless a call on the same texels left it, pyramid_cache.h) and hands it
// to `kernel` for the rest.
template <class Kernel>
void withPyramid(const Input& input, CallControl& control, Outcome& outcome, Kernel kernel) {
  // A kept pyramid was built from the same texels, which were finite then.
  // Those of a sealed Block are not read again to know it.
  const bool sealed = input.block->sealed();
  const PyramidKey key{input.block->serial(), input.view.rgb, input.view.width, input.view.height,
                       sealed ? 0 : fingerprintImage(input.view), sealed};
  std::shared_ptr<const lighting::RadiancePyramid> pyramid = cachedPyramid(key);
  if (!pyramid) {
    if (!checkFinite(input.view, outcome)) return;
    auto built = std::make_shared<lighting::RadiancePyramid>();
    control.stage(0, 0.1);
    outcome.status = lighting::RadiancePyramid::build(input.view, *built, control);
    if (outcome.status != lighting::Status::ok) return;
    keepPyramid(key, built);
    pyramid = std::move(built);
  }
  control.stage(0.1, 0.9);
  kernel(*pyramid);
}

size_t cubeFloats(int64_t faceSize) { return static_cast<size_t>(6 * faceSize * faceSize * 3); }

// A call that builds the input's pyramid and has `make(pyramid, out,
// control)` fill `floats` floats of new storage, the call's result.
template <class Make>
Napi::Value fromPyramid(const Napi::CallbackInfo& info, const Input& input, Napi::Value onProgress, size_t floats,
                        Make make) {
  return start(info.Env(), onProgress, [=](CallControl& control, Outcome& outcome) {
    withPyramid(input, control, outcome, [&](const lighting::RadiancePyramid& pyramid) {
      auto block = output(floats, outcome);
      if (!block) return;
      outcome.status = make(pyramid, block->data(), control);
      if (outcome.status == lighting::Status::ok) outcome.floats = std::move(block);
    });
  });
}

// ---- the functions ----

// specular(data, width, height, roughness, samples, outWidth, outHeight, onProgress)
Napi::Value Specular(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  float roughness = static_cast<float>(numberArg(info, 3, "roughness", 0, 1));
  int samples = static_cast<int>(integerArg(info, 4, "samples", 0, kMaxSamples));
  int64_t w = integerArg(info, 5, "width", 1, kMaxSide);
  int64_t h = integerArg(info, 6, "height", 1, kMaxSide);
  checkSize(info.Env(), w, h, "the output");
  return fromPyramid(info, input, progressArg(info, 7), static_cast<size_t>(w * h * 3),
                     [=](const lighting::RadiancePyramid& pyramid, float* out, CallControl& control) {
                       lighting::ImageSpan dst{out, static_cast<int32_t>(w), static_cast<int32_t>(h)};
                       return lighting::prefilterSpecular(pyramid, roughness, samples, dst, control);
                     });
}

// specularCube(data, width, height, roughness, samples, faceSize, onProgress)
Napi::Value SpecularCube(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  float roughness = static_cast<float>(numberArg(info, 3, "roughness", 0, 1));
  int samples = static_cast<int>(integerArg(info, 4, "samples", 0, kMaxSamples));
  int64_t faceSize = integerArg(info, 5, "faceSize", 1, kMaxFaceSize);
  return fromPyramid(info, input, progressArg(info, 6), cubeFloats(faceSize),
                     [=](const lighting::RadiancePyramid& pyramid, float* out, CallControl& control) {
                       return lighting::prefilterSpecularCube(pyramid, roughness, samples,
                                                              static_cast<int32_t>(faceSize), out, control);
                     });
}

// irradiance(data, width, height, outWidth, outHeight, onProgress)
Napi::Value Irradiance(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  int64_t w = integerArg(info, 3, "width", 1, kMaxSide);
  int64_t h = integerArg(info, 4, "height", 1, kMaxSide);
  checkSize(info.Env(), w, h, "the output");
  return fromPyramid(info, input, progressArg(info, 5), static_cast<size_t>(w * h * 3),
                     [=](const lighting::RadiancePyramid& pyramid, float* out, CallControl& control) {
                       lighting::ImageSpan dst{out, static_cast<int32_t>(w), static_cast<int32_t>(h)};
                       return lighting::irradiance(pyramid, dst, control);
                     });
}

// irradianceCube(data, width, height, faceSize, onProgress)
Napi::Value IrradianceCube(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  int64_t faceSize = integerArg(info, 3, "faceSize", 1, kMaxFaceSize);
  return fromPyramid(info, input, progressArg(info, 4), cubeFloats(faceSize),
                     [=](const lighting::RadiancePyramid& pyramid, float* out, CallControl& control) {
                       return lighting::irradianceCube(pyramid, static_cast<int32_t>(faceSize), out, control);
                     });
}

// cubeFaces(data, width, height, faceSize, onProgress)
Napi::Value CubeFaces(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  int64_t faceSize = integerArg(info, 3, "faceSize", 1, kMaxFaceSize);
  return fromPyramid(info, input, progressArg(info, 4), cubeFloats(faceSize),
                     [=](const lighting::RadiancePyramid& pyramid, float* out, CallControl& control) {
                       return lighting::cubeFaces(pyramid, static_cast<int32_t>(faceSize), out, control);
                     });
}

// sphericalHarmonics(data, width, height, onProgress)
Napi::Value SphericalHarmonics(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  return start(info.Env(), progressArg(info, 3), [=](CallControl& control, Outcome& outcome) {
    if (!checkFinite(input.view, outcome)) return;
    outcome.status = lighting::projectSh9(input.view, outcome.coefficients, control);
    outcome.harmonics = outcome.status == lighting::Status::ok;
  });
}

// reduce(data, width, height, times, onProgress[, keep]): `times` 2 x 2
// reductions, level `times` of the input's pyramid (which is kept,
// pyramid_cache.h). With keep false no pyramid is built or kept: the
// halvings are made in one pass down the rows (lighting::reduceTimes).
Napi::Value Reduce(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  const int times = static_cast<int>(integerArg(info, 3, "times", 1, 64));
  const bool keep = info.Length() < 6 || !info[5].IsBoolean() || info[5].As<Napi::Boolean>().Value();
  if (times > 1 && !keep && (input.view.width > 1 || input.view.height > 1)) {
    int32_t w = input.view.width, h = input.view.height;
    int halvings = 0;
    for (; halvings < times && (w > 1 || h > 1); ++halvings) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    return start(info.Env(), progressArg(info, 4), [=](CallControl& control, Outcome& outcome) {
      if (!checkFinite(input.view, outcome)) return;
      auto block = output(static_cast<size_t>(w) * h * 3, outcome);
      if (!block) return;
      outcome.status = lighting::reduceTimes(input.view, halvings, {block->data(), w, h}, control);
      if (outcome.status == lighting::Status::ok) outcome.floats = std::move(block);
    });
  }
  if (times > 1) {
    int32_t w = input.view.width, h = input.view.height;
    for (int k = 0; k < times && (w > 1 || h > 1); ++k) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    return fromPyramid(info, input, progressArg(info, 4), static_cast<size_t>(w) * h * 3,
                       [=](const lighting::RadiancePyramid& pyramid, float* out, CallControl&) {
                         const lighting::ImageView level = pyramid.level(std::min(times, pyramid.levelCount() - 1));
                         std::memcpy(out, level.rgb, static_cast<size_t>(level.width) * level.height * 3 * sizeof(float));
                         return lighting::Status::ok;
                       });
  }
  return start(info.Env(), progressArg(info, 4), [=](CallControl& control, Outcome& outcome) {
    if (!checkFinite(input.view, outcome)) return;
    int32_t w = (input.view.width + 1) / 2;
    int32_t h = (input.view.height + 1) / 2;
    auto block = output(static_cast<size_t>(w) * h * 3, outcome);
    if (!block) return;
    outcome.status = lighting::reduce(input.view, {block->data(), w, h}, control);
    if (outcome.status == lighting::Status::ok) outcome.floats = std::move(block);
  });
}

// brdfTable(size, samples, onProgress)
Napi::Value BrdfTable(const Napi::CallbackInfo& info) {
  int64_t size = integerArg(info, 0, "size", 1, kMaxTableSize);
  int samples = static_cast<int>(integerArg(info, 1, "samples", 0, kMaxSamples));
  return start(info.Env(), progressArg(info, 2), [=](CallControl& control, Outcome& outcome) {
    auto block = output(static_cast<size_t>(size * size * 2), outcome);
    if (!block) return;
    outcome.status = lighting::brdfTable(static_cast<int32_t>(size), samples, block->data(), control);
    if (outcome.status == lighting::Status::ok) outcome.floats = std::move(block);
  });
}

// encodeRgbe(data, width, height): the image as a complete .hdr file (a
// Buffer), byte for byte as lib/rgbe.js writes it. Any value is taken, as
// the format takes it: negative and NaN channels are 0.
Napi::Value EncodeRgbe(const Napi::CallbackInfo& info) {
  Input input = imageArg(info, 0);
  return start(info.Env(), info.Env().Undefined(), [=](CallControl& control, Outcome& outcome) {
    auto file = std::make_unique<FileBytes>();
    outcome.status = ibl::codecs::encodeRgbe(input.view, *file, control);
    if (outcome.status == lighting::Status::ok) outcome.bytes = std::move(file);
  });
}

// ---- reading files ----

// The image a reader fills: a Float32Array of this module's storage at
// argument i, exactly width * height * 3 floats long.
Input destinationArg(const Napi::CallbackInfo& info, size_t i, int32_t width, int32_t height) {
  Napi::Env env = info.Env();
  if (i >= info.Length() || !info[i].IsTypedArray() || info[i].As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    typeError(env, "the destination must be a Float32Array");
  }
  Napi::Float32Array array = info[i].As<Napi::Float32Array>();
  const size_t floats = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (array.ElementLength() != floats) rangeError(env, "the destination must hold width * height * 3 floats of the file's image");
  Input input;
  input.block = findBlock(array.Data(), floats * sizeof(float));
  if (!input.block) typeError(env, "the destination must be storage of this module (allocate)");
  input.view = {array.Data(), width, height};
  return input;
}

// rgbeHeader(bytes): what the header of an .hdr file says, { width, height,
// resolution, exposure } (exposure only when the header gives one), or an
// Error with `kind` for a file that is not read.
Napi::Value RgbeHeader(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Uint8Array bytes = bytesArg(info, 0);
  ibl::codecs::RgbeHeader header;
  if (ibl::codecs::Refusal refusal = ibl::codecs::readRgbeHeader(bytes.Data(), bytes.ByteLength(), header)) {
    throw refusalError(env, refusal);
  }
  Napi::Object result = Napi::Object::New(env);
  result.Set("width", Napi::Number::New(env, header.width));
  result.Set("height", Napi::Number::New(env, header.height));
  result.Set("resolution", Napi::String::New(env, header.resolution));
  if (header.exposureGiven) result.Set("exposure", Napi::Number::New(env, header.exposure));
  return result;
}

// readRgbe(bytes, destination): decodes the .hdr file in `bytes` into the
// destination (storage of this module, sized by rgbeHeader) on the module's
// threads; [promise, cancel]. The bytes must not change until it settles.
Napi::Value ReadRgbe(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Uint8Array bytes = bytesArg(info, 0);
  auto header = std::make_shared<ibl::codecs::RgbeHeader>();
  if (ibl::codecs::Refusal refusal = ibl::codecs::readRgbeHeader(bytes.Data(), bytes.ByteLength(), *header)) {
    throw refusalError(env, refusal);
  }
  Input dst = destinationArg(info, 1, header->width, header->height);
  const uint8_t* data = bytes.Data();
  const size_t size = bytes.ByteLength();
  return start(env, env.Undefined(), [=](CallControl& control, Outcome& outcome) {
    outcome.refusal = ibl::codecs::decodeRgbe(data, size, *header, dst.block->data(), control, outcome.status);
  }, bytes);
}

// exrHeader(bytes): what the header of an OpenEXR file says and how it is
// read (codecs/exr_header.h), as an object, or an Error with `kind` for a
// file that is not read.
Napi::Value ExrHeader(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Uint8Array bytes = bytesArg(info, 0);
  ibl::codecs::ExrFile file;
  ibl::codecs::ExrPlan plan;
  ibl::codecs::Refusal refusal = ibl::codecs::readExrHeader(bytes.Data(), bytes.ByteLength(), file);
  if (!refusal) refusal = ibl::codecs::planExrRead(file, plan);
  if (refusal) throw refusalError(env, refusal);
  return describeExrPlan(env, file, plan);
}

// ---- storage ----

// allocate(floats[, zero]): a Float32Array of this module's storage,
// zero-filled on the worker so that its pages are in place before the
// script copies into it (first touches of fresh pages cost more than the
// copy itself). With zero false it is left as it comes, for a reader that
// writes every float itself, on its own threads.
Napi::Value Allocate(const Napi::CallbackInfo& info) {
  int64_t floats = integerArg(info, 0, "length", 0, kMaxTexels * 3);
  const bool zero = info.Length() < 2 || !info[1].IsBoolean() || info[1].As<Napi::Boolean>().Value();
  return start(info.Env(), info.Env().Undefined(), [=](CallControl& control, Outcome& outcome) {
    auto block = output(static_cast<size_t>(floats), outcome);
    if (!block) return;
    if (!zero) {
      outcome.floats = std::move(block);
      return;
    }
    constexpr int64_t kChunk = int64_t(1) << 19;  // floats per item
    const int64_t chunks = (floats + kChunk - 1) / kChunk;
    std::atomic<int64_t> done{0};
    ibl::parallelFor(chunks, [&](int64_t k) {
      if (control.cancelled()) return;
      const int64_t from = k * kChunk;
      std::memset(block->data() + from, 0, static_cast<size_t>(std::min(kChunk, floats - from)) * sizeof(float));
      control.progress(done.fetch_add(1) + 1, chunks);
    });
    if (control.cancelled()) outcome.status = lighting::Status::cancelled;
    else outcome.floats = std::move(block);
  });
}

// owns(array): whether a Float32Array lies in this module's storage, so that
// a call may read it in place.
Napi::Value Owns(const Napi::CallbackInfo& info) {
  bool owned = false;
  if (info.Length() > 0 && info[0].IsTypedArray()) {
    Napi::TypedArray array = info[0].As<Napi::TypedArray>();
    if (array.TypedArrayType() == napi_float32_array) {
      Napi::Float32Array floats = array.As<Napi::Float32Array>();
      owned = floats.ElementLength() > 0 && findBlock(floats.Data(), floats.ByteLength()) != nullptr;
    }
  }
  return Napi::Boolean::New(info.Env(), owned);
}

// nonFinite(array): [NaN floats, infinite floats] of a Float32Array in this
// module's storage, counted on its threads (a script loop over a 4k image
// takes tens of milliseconds); a few milliseconds, so the call is
// synchronous. Any other array gives undefined: the caller counts itself.
Napi::Value NonFinite(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsTypedArray()) return env.Undefined();
  Napi::TypedArray array = info[0].As<Napi::TypedArray>();
  if (array.TypedArrayType() != napi_float32_array) return env.Undefined();
  Napi::Float32Array floats = array.As<Napi::Float32Array>();
  if (floats.ElementLength() == 0 || findBlock(floats.Data(), floats.ByteLength()) == nullptr) return env.Undefined();
  const float* data = floats.Data();
  const int64_t n = static_cast<int64_t>(floats.ElementLength());
  constexpr int64_t kChunk = int64_t(1) << 18;  // floats per item
  std::atomic<int64_t> nan{0}, infinite{0};
  ibl::parallelFor((n + kChunk - 1) / kChunk, [&](int64_t k) {
    const int64_t from = k * kChunk, to = std::min(n, from + kChunk);
    int64_t bad = 0;
    for (int64_t i = from; i < to; ++i) bad += !std::isfinite(data[i]);
    if (bad == 0) return;
    int64_t nans = 0;
    for (int64_t i = from; i < to; ++i) nans += std::isnan(data[i]);
    nan += nans;
    infinite += bad - nans;
  });
  Napi::Array result = Napi::Array::New(env, 2);
  result.Set(uint32_t(0), Napi::Number::New(env, static_cast<double>(nan.load())));
  result.Set(uint32_t(1), Napi::Number::New(env, static_cast<double>(infinite.load())));
  return result;
}

// release(array): the storage of a Float32Array this module returned goes
// back to the system now, or when the calls reading it end, and so do the
// bytes of a file it encoded (a Buffer); the array and every view of its
// buffer are empty from then on. The array must be the whole of its
// buffer, as a result is; anything else is left as it is. Returns whether
// it released anything.
Napi::Value Release(const Napi::CallbackInfo& info) {
  bool released = false;
  if (info.Length() > 0 && info[0].IsTypedArray()) {
    Napi::TypedArray array = info[0].As<Napi::TypedArray>();
    const napi_typedarray_type type = array.TypedArrayType();
    if ((type == napi_float32_array || type == napi_uint8_array) && array.ByteOffset() == 0) {
      Napi::ArrayBuffer buffer = array.ArrayBuffer();
      if (array.ByteLength() == buffer.ByteLength()) {
        released = type == napi_float32_array ? releaseBlock(buffer) : releaseFile(buffer);
      }
    }
  }
  return Napi::Boolean::New(info.Env(), released);
}

// seal(array): the script's promise that the texels of this module's
// storage under a Float32Array are never written again (the bake seals its
// base image once it is repaired). Calls on it then find its pyramid
// without reading every texel for a fingerprint; a write after the seal
// leaves them reading the pyramid of the texels as they were. Returns
// whether the array is this module's storage.
Napi::Value Seal(const Napi::CallbackInfo& info) {
  bool sealed = false;
  if (info.Length() > 0 && info[0].IsTypedArray()) {
    Napi::TypedArray array = info[0].As<Napi::TypedArray>();
    if (array.TypedArrayType() == napi_float32_array && array.ByteLength() > 0) {
      std::shared_ptr<Block> block = findBlock(array.As<Napi::Float32Array>().Data(), array.ByteLength());
      if (block) {
        block->seal();
        sealed = true;
      }
    }
  }
  return Napi::Boolean::New(info.Env(), sealed);
}

// detached(arrayBuffer): whether an ArrayBuffer has been detached.
Napi::Value Detached(const Napi::CallbackInfo& info) {
  bool detached = info.Length() > 0 && info[0].IsArrayBuffer() && info[0].As<Napi::ArrayBuffer>().IsDetached();
  return Napi::Boolean::New(info.Env(), detached);
}

// tieToParent(): for the bake's engine, a process its parent starts with a
// pipe as standard input: kill this process when that pipe ends (the
// parent died), from a thread of the module's, whatever the script thread
// is doing. Returns whether standard input is a pipe being watched.
Napi::Value TieToParent(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), ibl::tieToParent(0));
}

// untie(): from now on the process ends only by itself.
Napi::Value Untie(const Napi::CallbackInfo& info) {
  ibl::untie();
  return info.Env().Undefined();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // Worker threads may load and unload the module; its pool threads, its
  // lifeline watcher and the finalizers of the arrays it lends need its
  // code for the life of the process.
  ibl::keepResident();
  exports.Set("specular", Napi::Function::New(env, Specular, "specular"));
  exports.Set("specularCube", Napi::Function::New(env, SpecularCube, "specularCube"));
  exports.Set("irradiance", Napi::Function::New(env, Irradiance, "irradiance"));
  exports.Set("irradianceCube", Napi::Function::New(env, IrradianceCube, "irradianceCube"));
  exports.Set("cubeFaces", Napi::Function::New(env, CubeFaces, "cubeFaces"));
  exports.Set("sphericalHarmonics", Napi::Function::New(env, SphericalHarmonics, "sphericalHarmonics"));
  exports.Set("reduce", Napi::Function::New(env, Reduce, "reduce"));
  exports.Set("brdfTable", Napi::Function::New(env, BrdfTable, "brdfTable"));
  exports.Set("encodeRgbe", Napi::Function::New(env, EncodeRgbe, "encodeRgbe"));
  exports.Set("rgbeHeader", Napi::Function::New(env, RgbeHeader, "rgbeHeader"));
  exports.Set("readRgbe", Napi::Function::New(env, ReadRgbe, "readRgbe"));
  exports.Set("exrHeader", Napi::Function::New(env, ExrHeader, "exrHeader"));
  exports.Set("allocate", Napi::Function::New(env, Allocate, "allocate"));
  exports.Set("owns", Napi::Function::New(env, Owns, "owns"));
  exports.Set("detached", Napi::Function::New(env, Detached, "detached"));
  exports.Set("release", Napi::Function::New(env, Release, "release"));
  exports.Set("seal", Napi::Function::New(env, Seal, "seal"));
  exports.Set("nonFinite", Napi::Function::New(env, NonFinite, "nonFinite"));
  exports.Set("tieToParent", Napi::Function::New(env, TieToParent, "tieToParent"));
  exports.Set("untie", Napi::Function::New(env, Untie, "untie"));
  Napi::Object limits = Napi::Object::New(env);
  limits.Set("maxSide", Napi::Number::New(env, static_cast<double>(kMaxSide)));
  limits.Set("maxTexels", Napi::Number::New(env, static_cast<double>(kMaxTexels)));
  limits.Set("maxFaceSize", Napi::Number::New(env, static_cast<double>(kMaxFaceSize)));
  limits.Set("maxSamples", Napi::Number::New(env, static_cast<double>(kMaxSamples)));
  limits.Set("maxTableSize", Napi::Number::New(env, static_cast<double>(kMaxTableSize)));
  exports.Set("limits", limits);
  return exports;
}

}  // namespace

}  // namespace ibl::binding

namespace {
Napi::Object InitLighting(Napi::Env env, Napi::Object exports) { return ibl::binding::Init(env, exports); }
}  // namespace

NODE_API_MODULE(lighting, InitLighting)
