// Four floats processed together: SSE on x86-64, NEON on arm64 through the
// compiler's vector extensions; elsewhere (or with LATLONG_IBL_PLAIN_LANES) a
// plain struct the compiler may still vectorise. The arithmetic is the same
// float arithmetic either way, lane by lane, so both give the same bits.
#ifndef LATLONG_IBL_LIGHTING_LANES_H
#define LATLONG_IBL_LIGHTING_LANES_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ibl::lighting {

constexpr int kLaneCount = 4;

#if (defined(__GNUC__) || defined(__clang__)) && !defined(LATLONG_IBL_PLAIN_LANES)
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));

inline Lanes splat(float f) { return Lanes{f, f, f, f}; }
inline LaneMask greater(Lanes a, Lanes b) { return a > b; }
inline LaneMask lessOrEqual(Lanes a, Lanes b) { return a <= b; }
inline LaneMask equal(Lanes a, Lanes b) { return a == b; }
inline LaneMask both(LaneMask a, LaneMask b) { return a & b; }
// a where the mask is set, else 0.
inline Lanes keepWhere(LaneMask m, Lanes a) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(a) & m); }
// a where the mask is set, else b.
inline Lanes select(LaneMask m, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(a) & m) | (reinterpret_cast<LaneMask>(b) & ~m));
}
#else
struct Lanes {
  float v[4];
  float operator[](int i) const { return v[i]; }
};
struct LaneMask {
  bool v[4];
};
#define LATLONG_IBL_LANEWISE(op)                                                         \
  inline Lanes operator op(Lanes a, Lanes b) {                                           \
    return {{a.v[0] op b.v[0], a.v[1] op b.v[1], a.v[2] op b.v[2], a.v[3] op b.v[3]}}; \
  }
LATLONG_IBL_LANEWISE(+)
LATLONG_IBL_LANEWISE(-)
LATLONG_IBL_LANEWISE(*)
LATLONG_IBL_LANEWISE(/)
#undef LATLONG_IBL_LANEWISE
#define LATLONG_IBL_LANE_TEST(name, op)                                                          \
  inline LaneMask name(Lanes a, Lanes b) {                                                       \
    return {{a.v[0] op b.v[0], a.v[1] op b.v[1], a.v[2] op b.v[2], a.v[3] op b.v[3]}};           \
  }
LATLONG_IBL_LANE_TEST(greater, >)
LATLONG_IBL_LANE_TEST(lessOrEqual, <=)
LATLONG_IBL_LANE_TEST(equal, ==)
#undef LATLONG_IBL_LANE_TEST
inline Lanes& operator+=(Lanes& a, Lanes b) { return a = a + b; }
inline Lanes splat(float f) { return {{f, f, f, f}}; }
inline LaneMask both(LaneMask a, LaneMask b) { return {{a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3]}}; }
inline Lanes select(LaneMask m, Lanes a, Lanes b) {
  return {{m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1], m.v[2] ? a.v[2] : b.v[2], m.v[3] ? a.v[3] : b.v[3]}};
}
inline Lanes keepWhere(LaneMask m, Lanes a) { return select(m, a, splat(0.0f)); }
#endif

inline Lanes loadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// max(c, 0) lane by lane (NaN gives 0).
inline Lanes positivePart(Lanes c) { return keepWhere(greater(c, splat(0.0f)), c); }

inline Lanes absLanes(Lanes a) { return select(greater(a, splat(0.0f)), a, splat(0.0f) - a); }

// The correctly rounded square root of each lane, as std::sqrt gives it.
inline Lanes sqrtLanes(Lanes a) {
#if (defined(__GNUC__) || defined(__clang__)) && !defined(LATLONG_IBL_PLAIN_LANES) && defined(__SSE__)
  return __builtin_ia32_sqrtps(a);
#else
  float v[kLaneCount];
  storeLanes(v, a);
  for (float& x : v) x = std::sqrt(x);
  return loadLanes(v);
#endif
}

}  // namespace ibl::lighting

#endif
