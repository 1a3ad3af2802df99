// Host binding: the module record, the six script functions and how they read
// their arguments. Every rejected call prints one line and returns undefined.
#include <node.h>
#include <node_version.h>

#include <cmath>
#include <cstdint>

// The same bindings serve the module (the core, namespace ibl) and the
// literal single-threaded build (reference/, namespace ibl::reference), which
// the build compiles with LATLONG_IBL_REFERENCE defined.
#include "core/output.h"
#if defined(LATLONG_IBL_REFERENCE)
#include "reference.h"
namespace functions = ibl::reference;
#else
#include "core/latlong_ibl.h"
namespace functions = ibl;
#endif

namespace {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Value;

// The whole ArrayBuffer behind an argument, from its first byte, whatever the
// offset of a view on it.
struct BufferArg {
  float* data = nullptr;
  int32_t bytes = 0;
};

enum class BufferRead { kOk, kNotBuffer, kTooLarge };

BufferRead readBuffer(Local<Value> value, BufferArg* out) {
  Local<v8::ArrayBuffer> buffer;
  if (value->IsArrayBuffer()) {
    buffer = value.As<v8::ArrayBuffer>();
  } else if (value->IsArrayBufferView()) {
    buffer = value.As<v8::ArrayBufferView>()->Buffer();
  } else {
    return BufferRead::kNotBuffer;
  }
  std::shared_ptr<v8::BackingStore> store = buffer->GetBackingStore();
  size_t length = store->ByteLength();
  if (length > static_cast<size_t>(INT32_MAX)) {
    return BufferRead::kTooLarge;
  }
  out->data = static_cast<float*>(store->Data());
  out->bytes = static_cast<int32_t>(length);
  return BufferRead::kOk;
}

// Reads argument `index` as a buffer; on failure prints `message` (formatted
// with the index) or the size refusal, and returns false.
bool bufferArg(const FunctionCallbackInfo<Value>& info, int index, const char* message,
               BufferArg* out) {
  switch (readBuffer(info[index], out)) {
    case BufferRead::kOk:
      return true;
    case BufferRead::kNotBuffer:
      ibl::printLine(message, index);
      return false;
    case BufferRead::kTooLarge:
      ibl::printLine("param %d error: buffer too large! limit 2147483647 bytes\n", index);
      return false;
  }
  return false;
}

// ECMAScript ToInt32: truncation, then modulo 2^32; NaN and infinities give 0.
bool int32Arg(const FunctionCallbackInfo<Value>& info, int index, const char* message,
              int32_t* out) {
  Local<Value> value = info[index];
  if (!value->IsNumber()) {
    ibl::printLine("%s", message);
    return false;
  }
  Local<v8::Int32> number;
  if (!value->ToInt32(info.GetIsolate()->GetCurrentContext()).ToLocal(&number)) return false;
  *out = number->Value();
  return true;
}

double numberValue(const FunctionCallbackInfo<Value>& info, Local<Value> value) {
  Local<v8::Number> number;
  if (!value->ToNumber(info.GetIsolate()->GetCurrentContext()).ToLocal(&number)) return NAN;
  return number->Value();
}

// Truncation toward zero; NaN and values outside int32 give -2147483648.
bool truncatedArg(const FunctionCallbackInfo<Value>& info, int index, const char* message,
                  int32_t* out) {
  Local<Value> value = info[index];
  if (!value->IsNumber()) {
    ibl::printLine("%s", message);
    return false;
  }
  double d = numberValue(info, value);
  *out = (d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : INT32_MIN;
  return true;
}

bool floatArg(const FunctionCallbackInfo<Value>& info, int index, const char* message,
              float* out) {
  Local<Value> value = info[index];
  if (!value->IsNumber()) {
    ibl::printLine("%s", message);
    return false;
  }
  *out = static_cast<float>(numberValue(info, value));
  return true;
}

const char kNeedArrayBuffer[] = "param %d error, need ArrayBuffer\n";

// prefilter(inbuff, width, height, roughness, obuff)
void prefilter(const FunctionCallbackInfo<Value>& info) {
  BufferArg in, out;
  int32_t width, height;
  float roughness;
  if (!bufferArg(info, 0, kNeedArrayBuffer, &in)) return;
  if (!int32Arg(info, 1, "param 2 error: width {number}\n", &width)) return;
  if (!int32Arg(info, 2, "param 3 error: height {number}\n", &height)) return;
  if (!floatArg(info, 3, "param 4 error: roughness {number}\n", &roughness)) return;
  if (!bufferArg(info, 4, "param 5 error: obuff {ArrayBuffer}\n", &out)) return;
  functions::prefilterSpecular(in.data, width, height, roughness, out.data, out.bytes, in.bytes);
}

// prefilterDiff(inbuff, width, height, obuff[, scale])
void prefilterDiff(const FunctionCallbackInfo<Value>& info) {
  BufferArg in, out;
  int32_t width, height;
  if (!bufferArg(info, 0, "param 1 error:inbuff {ArrayBuffer}\n", &in)) return;
  if (!int32Arg(info, 1, "param 2 error: width {number}\n", &width)) return;
  if (!int32Arg(info, 2, "param 3 error: height {number}\n", &height)) return;
  if (!bufferArg(info, 3, "param 4 error: obuff {ArrayBuffer}\n", &out)) return;
  float scale = 1.0f;
  if (info[4]->IsNumber()) {
    scale = static_cast<float>(numberValue(info, info[4]));
    ibl::printLine("scale=%f\n", static_cast<double>(scale));
  }
  functions::convolveDiffuse(in.data, width, height, out.data, out.bytes, scale, in.bytes);
}

// nextlevel(ibuff, width, height, obuff)
void nextlevel(const FunctionCallbackInfo<Value>& info) {
  BufferArg in, out;
  int32_t width, height;
  if (!bufferArg(info, 0, "param 0 error: ibuff {ArrayBuffer}\n", &in)) return;
  if (!truncatedArg(info, 1, "param 1 error: width {number}\n", &width)) return;
  if (!truncatedArg(info, 2, "param 2 error: height {number}\n", &height)) return;
  if (!bufferArg(info, 3, "param 5 error: obuff {ArrayBuffer}\n", &out)) return;
  functions::reduceLevel(in.data, width, height, out.data, out.bytes, in.bytes);
}

// getCubmap(ibuff, width, height, dir, obuff)
void getCubmap(const FunctionCallbackInfo<Value>& info) {
  BufferArg in, out;
  int32_t width, height, dir;
  if (!bufferArg(info, 0, "param 0 error: ibuff {ArrayBuffer}\n", &in)) return;
  if (!truncatedArg(info, 1, "param 1 error: width {number}\n", &width)) return;
  if (!truncatedArg(info, 2, "param 2 error: height {number}\n", &height)) return;
  if (!truncatedArg(info, 3, "param 3 error: dir{number}\n", &dir)) return;
  if (!bufferArg(info, 4, "param 5 error: obuff {ArrayBuffer}\n", &out)) return;
  functions::extractCubeFace(in.data, width, height, dir, out.data, out.bytes, in.bytes);
}

// calcSH9(ibuff, width, height, coefficients, matrices)
void calcSH9(const FunctionCallbackInfo<Value>& info) {
  BufferArg image, coefficients, matrices;
  int32_t width, height;
  if (!bufferArg(info, 0, kNeedArrayBuffer, &image)) return;
  if (!truncatedArg(info, 1, "param ##arg## error: width {number}\n", &width)) return;
  if (!truncatedArg(info, 2, "param ##arg## error: width {number}\n", &height)) return;
  if (!bufferArg(info, 3, kNeedArrayBuffer, &coefficients)) return;
  if (!bufferArg(info, 4, kNeedArrayBuffer, &matrices)) return;
  functions::calcSh9(image.data, width, height, image.bytes, coefficients.data, coefficients.bytes,
               matrices.data, matrices.bytes);
}

// test1(image, width, height)
void test1(const FunctionCallbackInfo<Value>& info) {
  BufferArg image;
  int32_t width, height;
  if (!bufferArg(info, 0, kNeedArrayBuffer, &image)) return;
  if (!truncatedArg(info, 1, "param 1 error: width {number}\n", &width)) return;
  if (!truncatedArg(info, 2, "param 2 error: height {number}\n", &height)) return;
  functions::renderTestPattern(image.data, width, height, image.bytes);
}

// Adds one function to the module's exports. Making the function fails only
// while this thread's environment is being torn down (a worker terminated
// during require); the registration then stops quietly.
bool setMethod(Local<v8::Object> exports, const char* name, v8::FunctionCallback binding) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::HandleScope scope(isolate);
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::FunctionTemplate> tmpl =
      v8::FunctionTemplate::New(isolate, binding, Local<Value>(), Local<v8::Signature>(), 0);
  Local<v8::Function> function;
  Local<v8::String> key;
  if (!tmpl->GetFunction(context).ToLocal(&function)) return false;
  if (!v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kNormal, -1).ToLocal(&key)) return false;
  function->SetName(key);
  return exports->Set(context, key, function).FromMaybe(false);
}

// The module keeps no state of its own, so it registers in every thread
// environment that loads it (the main thread and any worker thread).
void initModule(Local<v8::Object> exports, Local<Value>, Local<v8::Context>, void*) {
  static const struct {
    const char* name;
    v8::FunctionCallback binding;
  } kFunctions[] = {
      {"prefilter", prefilter}, {"prefilterDiff", prefilterDiff}, {"nextlevel", nextlevel},
      {"getCubmap", getCubmap}, {"calcSH9", calcSH9},             {"test1", test1},
  };
  for (const auto& f : kFunctions) {
    if (!setMethod(exports, f.name, f.binding)) return;
  }
}

}  // namespace

// The registration record, handed to the host by a static initialiser when
// the module file is loaded. The file stays loaded once its threads have
// started (runtime/resident.h); a later environment that loads it finds
// the exported initialiser below instead, since the record is handed over
// only once.
extern "C" {

static node::node_module addonModule = {
    NODE_MODULE_VERSION,  // module version
    0,                    // flags
    nullptr,              // shared-object handle
    __FILE__,             // file name
    nullptr,              // register function
    initModule,           // context register function
    "addon",              // module name
    nullptr,              // private data
    nullptr,              // link
};

#ifdef _WIN32
// The initialiser's pointer sits in the CRT start-up table and is exported.
#pragma section(".CRT$XCU", read)
static void __cdecl _register_addon(void);
__declspec(dllexport, allocate(".CRT$XCU")) void(__cdecl* _register_addon_)(void) =
    _register_addon;
static void __cdecl _register_addon(void) { node_module_register(&addonModule); }
#else
__attribute__((constructor)) static void registerAddon(void) {
  node_module_register(&addonModule);
}
#endif

NODE_MODULE_EXPORT void NODE_MODULE_INITIALIZER(Local<v8::Object> exports, Local<Value> module,
                                                Local<v8::Context> context) {
  initModule(exports, module, context, nullptr);
}

}  // extern "C"

#ifdef _WIN32
// The host imports are delay-loaded from "node.exe"; bind them to whichever
// executable actually hosts the module.
#include <windows.h>

#include <delayimp.h>
#include <string.h>

static FARPROC WINAPI loadHostHook(unsigned int event, DelayLoadInfo* info) {
  if (event != dliNotePreLoadLibrary) return NULL;
  if (_stricmp(info->szDll, "iojs.exe") != 0 && _stricmp(info->szDll, "node.exe") != 0) {
    return NULL;
  }
  return reinterpret_cast<FARPROC>(GetModuleHandleA(NULL));
}

extern "C" const PfnDliHook __pfnDliNotifyHook2 = loadHostHook;
#endif
