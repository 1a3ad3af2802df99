// The OpenEXR reader (build/Release/exr.node): a Node-API module of its own,
// built only where the OpenEXR library is found, so that the lighting
// module loads on machines without that library. lib/decode.js loads it
// lazily and reads with three's decoder when it is absent.
//
// read(bytes, destination): reads the OpenEXR file in `bytes` (a Buffer)
// into `destination`, a Float32Array of the lighting module's storage of
// exactly width * height * 3 floats as that module's exrHeader() sizes the
// image, on the library's threads. Returns a Promise of { nonFinite } (the
// NaN and infinite floats read) that rejects with an Error whose `kind` is
// "format", "size" or "corrupt" for a file that is not read. Both arrays are
// held until the Promise settles and must not be changed or detached
// meanwhile: the bake's own code is the only caller.
#include <napi.h>

#include <OpenEXRConfig.h>

#include <cstdint>
#include <memory>
#include <string>

#include "binding/codec_errors.h"
#include "codecs/exr_header.h"
#include "codecs/exr_read.h"
#include "runtime/resident.h"

namespace ibl::binding {

namespace {

class ReadCall final : public Napi::AsyncWorker {
 public:
  ReadCall(Napi::Env env, Napi::Uint8Array bytes, Napi::Float32Array destination,
           std::unique_ptr<ibl::codecs::ExrFile> file, std::unique_ptr<ibl::codecs::ExrPlan> plan)
      : Napi::AsyncWorker(env, "latlong-ibl.exr"),
        deferred_(Napi::Promise::Deferred::New(env)),
        bytes_(Napi::Persistent(bytes.As<Napi::Object>())),
        destination_(Napi::Persistent(destination.As<Napi::Object>())),
        data_(bytes.Data()),
        size_(bytes.ByteLength()),
        rgb_(destination.Data()),
        file_(std::move(file)),
        plan_(std::move(plan)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

  void Execute() override {
    refusal_ = ibl::codecs::readExr(data_, size_, *file_, *plan_, rgb_, nonFinite_);
  }

  void OnOK() override {
    Napi::Env env = Env();
    if (refusal_) {
      deferred_.Reject(refusalError(env, refusal_).Value());
      return;
    }
    Napi::Object result = Napi::Object::New(env);
    result.Set("nonFinite", Napi::Number::New(env, static_cast<double>(nonFinite_)));
    deferred_.Resolve(result);
  }

  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  Napi::ObjectReference bytes_;
  Napi::ObjectReference destination_;
  const uint8_t* data_;
  size_t size_;
  float* rgb_;
  std::unique_ptr<ibl::codecs::ExrFile> file_;
  std::unique_ptr<ibl::codecs::ExrPlan> plan_;
  ibl::codecs::Refusal refusal_;
  int64_t nonFinite_ = 0;
};

Napi::Value Read(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Uint8Array bytes = bytesArg(info, 0);
  if (info.Length() < 2 || !info[1].IsTypedArray() ||
      info[1].As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    throw Napi::TypeError::New(env, "the destination must be a Float32Array");
  }
  Napi::Float32Array destination = info[1].As<Napi::Float32Array>();
  auto file = std::make_unique<ibl::codecs::ExrFile>();
  auto plan = std::make_unique<ibl::codecs::ExrPlan>();
  ibl::codecs::Refusal refusal = ibl::codecs::readExrHeader(bytes.Data(), bytes.ByteLength(), *file);
  if (!refusal) refusal = ibl::codecs::planExrRead(*file, *plan);
  if (refusal) throw refusalError(env, refusal);
  if (destination.ElementLength() != static_cast<size_t>(plan->width) * static_cast<size_t>(plan->height) * 3) {
    throw Napi::RangeError::New(env, "the destination must hold width * height * 3 floats of the file's image");
  }
  auto* call = new ReadCall(env, bytes, destination, std::move(file), std::move(plan));
  Napi::Promise promise = call->promise();
  call->Queue();
  return promise;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // The library's threads and the module's pool outlive the environment
  // that loaded the module (a worker thread that ends).
  ibl::keepResident();
  exports.Set("read", Napi::Function::New(env, Read, "read"));
  exports.Set("library", Napi::String::New(env, std::string("OpenEXR ") + OPENEXR_VERSION_STRING));
  return exports;
}

}  // namespace

}  // namespace ibl::binding

namespace {
Napi::Object InitExr(Napi::Env env, Napi::Object exports) { return ibl::binding::Init(env, exports); }
}  // namespace

NODE_API_MODULE(exr, InitExr)
