/*
 * Turns a parsed OpenEXR header and the reading plan made from it into a plain script object. The
 * plan supplies what will be read (size, layer, colour, channel names, notes), while the part it
 * selects supplies how that data is stored (compression, tiling, windows). It creates script
 * values, so it runs on the script thread, and it changes neither argument. exrHeader() calls it
 * only after both the header read and the planning have succeeded.
 */
#include "binding/exr_description.h"

#include <string>

namespace ibl::binding {

namespace codecs = ibl::codecs;

Napi::Object describeExrPlan(Napi::Env env, const codecs::ExrFile& file, const codecs::ExrPlan& plan) {
  // The plan must come from this same file: its part number is an index into file.parts.
  const codecs::ExrPart& part = file.parts[static_cast<size_t>(plan.part)];
  Napi::Object out = Napi::Object::New(env);
  out.Set("width", Napi::Number::New(env, plan.width));
  out.Set("height", Napi::Number::New(env, plan.height));
  out.Set("part", Napi::Number::New(env, plan.part));
  out.Set("parts", Napi::Number::New(env, plan.parts));
  out.Set("partName", Napi::String::New(env, part.name));
  out.Set("layer", Napi::String::New(env, plan.layer));
  out.Set("colour", Napi::String::New(env, plan.colour == codecs::ExrPlan::Colour::rgb         ? "rgb"
                                           : plan.colour == codecs::ExrPlan::Colour::luminance ? "luminance"
                                                                                               : "luminance-chroma"));
  Napi::Array channels = Napi::Array::New(env);
  for (const std::string& name : plan.channels) {
    // An empty name is a slot without a channel. Appending at the current length leaves no hole in
    // the list where one is skipped.
    if (!name.empty()) channels.Set(channels.Length(), Napi::String::New(env, name));
  }
  out.Set("channels", channels);
  // Only the types of channels the plan reads count; others in the part are ignored.
  bool half = false, floats = false, uints = false;
  for (const std::string& name : plan.channels) {
    for (const codecs::ExrChannel& ch : part.channels) {
      if (ch.name != name) continue;
      half = half || ch.type == codecs::ExrPixel::half;
      floats = floats || ch.type == codecs::ExrPixel::floating;
      uints = uints || ch.type == codecs::ExrPixel::uint;
    }
  }
  // Two half channels and one float channel give 1 + 1 + 0 = 2, so "mixed". With no flag set the
  // result is "half".
  out.Set("pixel", Napi::String::New(env, int(half) + int(floats) + int(uints) > 1 ? "mixed"
                                          : uints                                 ? "uint"
                                          : floats                                ? "float"
                                                                                  : "half"));
  out.Set("compression", Napi::String::New(env, codecs::exrCompressionName(part.compression)));
  out.Set("tiled", Napi::Boolean::New(env, part.tiled));
  // An untiled part reports "one" whatever its levels field holds.
  out.Set("levels", Napi::String::New(env, !part.tiled                               ? "one"
                                           : part.levels == codecs::ExrLevels::mipmap ? "mipmap"
                                           : part.levels == codecs::ExrLevels::ripmap ? "ripmap"
                                                                                      : "one"));
  out.Set("multiPart", Napi::Boolean::New(env, file.multiPart));
  out.Set("envmap", plan.envmap == codecs::ExrEnvmap::latlong ? Napi::String::New(env, "latlong")
                    : plan.envmap == codecs::ExrEnvmap::cube  ? Napi::String::New(env, "cube")
                                                              : env.Null());
  out.Set("windowsMatch", Napi::Boolean::New(env, part.dataWindow == part.displayWindow));
  Napi::Array notes = Napi::Array::New(env, plan.notes.size());
  for (size_t k = 0; k < plan.notes.size(); ++k) notes.Set(static_cast<uint32_t>(k), Napi::String::New(env, plan.notes[k]));
  out.Set("notes", notes);
  return out;
}

}  // namespace ibl::binding
