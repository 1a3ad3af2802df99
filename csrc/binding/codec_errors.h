// A reader's refusal (codecs/refusal.h) as the Error the script side sees:
// its message is the reason, its `kind` "format", "size" or "corrupt".
#ifndef LATLONG_IBL_BINDING_CODEC_ERRORS_H
#define LATLONG_IBL_BINDING_CODEC_ERRORS_H

#include <napi.h>

#include "codecs/refusal.h"

namespace ibl::binding {

inline Napi::Error refusalError(Napi::Env env, const ibl::codecs::Refusal& refusal) {
  Napi::Error error = Napi::Error::New(env, refusal.reason);
  error.Set("kind", Napi::String::New(env, refusal.kindName()));
  return error;
}

// The bytes of a file: a Uint8Array (a Node Buffer) at argument i.
inline Napi::Uint8Array bytesArg(const Napi::CallbackInfo& info, size_t i) {
  if (i >= info.Length() || !info[i].IsTypedArray() ||
      info[i].As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array) {
    throw Napi::TypeError::New(info.Env(), "bytes must be a Buffer or Uint8Array");
  }
  return info[i].As<Napi::Uint8Array>();
}

}  // namespace ibl::binding

#endif
