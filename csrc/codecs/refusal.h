// Why a reader does not read a file: one line for the person who gave it,
// and which kind of refusal it is (the bake turns the kind into its exit
// status: a variant not read or an image too large is 4, damage is 5).
#ifndef LATLONG_IBL_CODECS_REFUSAL_H
#define LATLONG_IBL_CODECS_REFUSAL_H

#include <cstdint>
#include <string>
#include <utility>

namespace ibl::codecs {

struct Refusal {
  enum class Kind { none, variant, tooLarge, corrupt };
  Kind kind = Kind::none;
  std::string reason;

  static Refusal variant(std::string why) { return {Kind::variant, std::move(why)}; }
  static Refusal tooLarge(std::string why) { return {Kind::tooLarge, std::move(why)}; }
  static Refusal corrupt(std::string why) { return {Kind::corrupt, std::move(why)}; }
  explicit operator bool() const { return kind != Kind::none; }
  // "format", "size" or "corrupt", as the script side names them.
  const char* kindName() const {
    return kind == Kind::variant ? "format" : kind == Kind::tooLarge ? "size" : "corrupt";
  }
};

// The largest side a reader takes, and the rule for the whole image: its
// float texels (12 bytes each) must stay under 2^31 bytes, as the lighting
// module takes them.
constexpr int64_t kMaxSide = 65536;
constexpr int64_t kMaxImageBytes = (int64_t(1) << 31) - 1;

inline Refusal checkImageSize(int64_t width, int64_t height) {
  if (width < 1 || height < 1) {
    return Refusal::corrupt("image size " + std::to_string(width) + " x " + std::to_string(height) + " is not valid");
  }
  if (width > kMaxSide || height > kMaxSide || 12 * width * height > kMaxImageBytes) {
    return Refusal::tooLarge(std::to_string(width) + " x " + std::to_string(height) +
                             " is too large (12 x width x height must be under 2^31 bytes)");
  }
  return {};
}

}  // namespace ibl::codecs

#endif
