// Lane-wise arc cosine and two-argument arc tangent in single precision,
// written as the same sequence of float operations (polynomials, divisions,
// square roots and branch thresholds) as the C library's scalar acosf and
// atan2f, so that every lane gives the library's result bit for bit. Built on
// GCC/Clang vector extensions: V is a float vector, I the int32 vector of the
// same width, and sqrtLanes(V) an exact lane-wise square root supplied by the
// including file.
//
// A double-precision evaluation rounded to float does not do this: the
// library's float routines are not correctly rounded, and rounding the exact
// value differs from them in about 5.4 million of the floats in [-1, 1].
// The equivalence of these lanes with the library is checked exhaustively for
// the arc cosine and the one-argument arc tangent (every 32-bit input) and on
// random and special pairs for atan2 (test/core/lane_math_test.cpp, with
// LATLONG_IBL_EXHAUSTIVE=1).
//
// Everything is forced inline: these run in the innermost loop, where a call
// would spill every vector.
#define LATLONG_IBL_LANES inline __attribute__((always_inline))

// Include this header only inside the translation unit's own namespace, after
// the vector types, kLanes and sqrtLanes are defined (specular_kernel.inc
// does, for each vector path).

template <class V>
LATLONG_IBL_LANES V splat(float value) {
  V v = {};
  for (unsigned i = 0; i < sizeof(V) / sizeof(float); ++i) v[i] = value;
  return v;
}

template <class V, class I>
LATLONG_IBL_LANES V fromBits(I bits) {
  return (V)bits;  // a vector cast keeps the bits
}

template <class V, class I>
LATLONG_IBL_LANES I toBits(V value) {
  return (I)value;
}

template <class V, class I>
LATLONG_IBL_LANES V select(I mask, V a, V b) {
  return fromBits<V, I>((toBits<V, I>(a) & mask) | (toBits<V, I>(b) & ~mask));
}

// Float constants by their bit patterns.
inline float floatFromBits(uint32_t bits) {
  float f;
  __builtin_memcpy(&f, &bits, sizeof f);
  return f;
}

template <class V, class I>
LATLONG_IBL_LANES V acosLanes(V x) {
  const float one = 1.0f;
  const float pi = floatFromBits(0x40490fdau);
  const float pio2Hi = floatFromBits(0x3fc90fdau);
  const float pio2Lo = floatFromBits(0x33a22168u);
  const float pS0 = floatFromBits(0x3e2aaaabu), pS1 = floatFromBits(0xbea6b090u),
              pS2 = floatFromBits(0x3e4e0aa8u), pS3 = floatFromBits(0xbd241146u),
              pS4 = floatFromBits(0x3a4f7f04u), pS5 = floatFromBits(0x3811ef08u);
  const float qS1 = floatFromBits(0xc019d139u), qS2 = floatFromBits(0x4001572du),
              qS3 = floatFromBits(0xbf303361u), qS4 = floatFromBits(0x3d9dc62eu);

  I hx = toBits<V, I>(x);
  I ix = hx & 0x7fffffff;
  I small = ix < 0x3f000000;  // |x| < 0.5
  I negative = hx < 0;

  // One rational approximation serves all three ranges; only its argument
  // differs: x*x near zero, (1 - |x|)/2 towards the ends.
  V oneMinus = splat<V>(one) - x;
  V onePlus = splat<V>(one) + x;
  V zEnd = select<V, I>(negative, onePlus, oneMinus) * 0.5f;
  V z = select<V, I>(small, x * x, zEnd);
  V p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
  V q = one + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
  V r = p / q;

  V nearZero = pio2Hi - (x - (pio2Lo - x * r));

  V s = sqrtLanes(zEnd);
  V belowHalf = pi - 2.0f * (s + (r * s - pio2Lo));

  V df = fromBits<V, I>(toBits<V, I>(s) & static_cast<int32_t>(0xfffff000u));
  V c = (zEnd - df * df) / (s + df);
  V aboveHalf = 2.0f * (df + (r * s + c));

  V result = select<V, I>(small, nearZero, select<V, I>(negative, belowHalf, aboveHalf));
  result = select<V, I>(ix <= 0x32800000, splat<V>(pio2Hi + pio2Lo), result);
  result = select<V, I>(hx == 0x3f800000, splat<V>(0.0f), result);
  result = select<V, I>(hx == static_cast<int32_t>(0xbf800000u),
                        splat<V>(pi + 2.0f * pio2Lo), result);
  V nan = (x - x) / (x - x);
  result = select<V, I>(ix > 0x3f800000, nan, result);
  return result;
}

template <class V, class I>
LATLONG_IBL_LANES V atanLanes(V x) {
  const float one = 1.0f;
  const float atanHi0 = floatFromBits(0x3eed6338u), atanHi1 = floatFromBits(0x3f490fdau),
              atanHi2 = floatFromBits(0x3f7b985eu), atanHi3 = floatFromBits(0x3fc90fdau);
  const float atanLo0 = floatFromBits(0x31ac3769u), atanLo1 = floatFromBits(0x33222168u),
              atanLo2 = floatFromBits(0x33140fb4u), atanLo3 = floatFromBits(0x33a22168u);
  const float aT0 = floatFromBits(0x3eaaaaabu), aT1 = floatFromBits(0xbe4ccccdu),
              aT2 = floatFromBits(0x3e124925u), aT3 = floatFromBits(0xbde38e38u),
              aT4 = floatFromBits(0x3dba2e6eu), aT5 = floatFromBits(0xbd9d8795u),
              aT6 = floatFromBits(0x3d886b35u), aT7 = floatFromBits(0xbd6ef16bu),
              aT8 = floatFromBits(0x3d4bda59u), aT9 = floatFromBits(0xbd15a221u),
              aT10 = floatFromBits(0x3c8569d7u);

  I hx = toBits<V, I>(x);
  I ix = hx & 0x7fffffff;
  V ax = fromBits<V, I>(ix);

  // Argument reduction around 0, 0.5, 1, 1.5 and infinity: one division
  // num / den (x / 1 below 0.4375, which is x itself).
  I id0 = ix >= 0x3ee00000;
  I id1 = ix >= 0x3f300000;
  I id2 = ix >= 0x3f980000;
  I id3 = ix >= 0x401c0000;
  V num = select<V, I>(
      id3, splat<V>(-one),
      select<V, I>(id2, ax - 1.5f,
                   select<V, I>(id1, ax - one, select<V, I>(id0, 2.0f * ax - one, x))));
  V den = select<V, I>(
      id3, ax,
      select<V, I>(id2, one + 1.5f * ax,
                   select<V, I>(id1, ax + one, select<V, I>(id0, 2.0f + ax, splat<V>(one)))));
  V xr = num / den;

  V z = xr * xr;
  V w = z * z;
  V s1 = z * (aT0 + w * (aT2 + w * (aT4 + w * (aT6 + w * (aT8 + w * aT10)))));
  V s2 = w * (aT1 + w * (aT3 + w * (aT5 + w * (aT7 + w * aT9))));

  V hi = select<V, I>(id3, splat<V>(atanHi3),
                      select<V, I>(id2, splat<V>(atanHi2),
                                   select<V, I>(id1, splat<V>(atanHi1), splat<V>(atanHi0))));
  V lo = select<V, I>(id3, splat<V>(atanLo3),
                      select<V, I>(id2, splat<V>(atanLo2),
                                   select<V, I>(id1, splat<V>(atanLo1), splat<V>(atanLo0))));
  V reduced = hi - ((xr * (s1 + s2) - lo) - xr);
  reduced = select<V, I>(hx < 0, -reduced, reduced);
  V result = select<V, I>(id0, reduced, xr - xr * (s1 + s2));

  result = select<V, I>(ix < 0x31000000, x, result);
  V big = splat<V>(atanHi3 + atanLo3);
  result = select<V, I>(ix >= 0x4c000000, select<V, I>(hx < 0, -big, big), result);
  result = select<V, I>(ix > 0x7f800000, x + x, result);
  return result;
}

// atan2(y, x): y is the ordinate.
template <class V, class I>
LATLONG_IBL_LANES V atan2Lanes(V y, V x) {
  const float piO4 = floatFromBits(0x3f490fdbu);
  const float piO2 = floatFromBits(0x3fc90fdbu);
  const float pi = floatFromBits(0x40490fdbu);
  const float piLo = floatFromBits(0xb3bbbd2eu);
  const float tiny = 1.0e-30f;

  I hx = toBits<V, I>(x);
  I ix = hx & 0x7fffffff;
  I hy = toBits<V, I>(y);
  I iy = hy & 0x7fffffff;
  I ySign = hy < 0;
  I xSign = hx < 0;
  const I zero = I{};

  V ratio = fromBits<V, I>(toBits<V, I>(y / x) & 0x7fffffff);
  V z = atanLanes<V, I>(ratio);
  I k = (iy - ix) >> 23;
  z = select<V, I>(k > 60, splat<V>(piO2 + 0.5f * piLo), z);
  z = select<V, I>(xSign & (k < -60) & ~(k > 60), splat<V>(0.0f), z);

  // Quadrant: m = 2 * sign(x) + sign(y).
  V negZ = fromBits<V, I>(toBits<V, I>(z) ^ static_cast<int32_t>(0x80000000u));
  V leftUp = pi - (z - piLo);
  V leftDown = (z - piLo) - pi;
  V result = select<V, I>(xSign, select<V, I>(ySign, leftDown, leftUp),
                          select<V, I>(ySign, negZ, z));

  // Special operands, from the last test of the scalar routine to the first
  // so that the earlier ones win.
  V halfPi = select<V, I>(ySign, splat<V>(-piO2 - tiny), splat<V>(piO2 + tiny));
  result = select<V, I>(iy == 0x7f800000, halfPi, result);

  V xInfFinite = select<V, I>(xSign, select<V, I>(ySign, splat<V>(-pi - tiny), splat<V>(pi + tiny)),
                              select<V, I>(ySign, splat<V>(-0.0f), splat<V>(0.0f)));
  V xInfInf = select<V, I>(
      xSign,
      select<V, I>(ySign, splat<V>(-3.0f * piO4 - tiny), splat<V>(3.0f * piO4 + tiny)),
      select<V, I>(ySign, splat<V>(-piO4 - tiny), splat<V>(piO4 + tiny)));
  result = select<V, I>(ix == 0x7f800000, select<V, I>(iy == 0x7f800000, xInfInf, xInfFinite),
                        result);

  result = select<V, I>(ix == 0, halfPi, result);

  V yZero = select<V, I>(xSign, select<V, I>(ySign, splat<V>(-pi - tiny), splat<V>(pi + tiny)), y);
  result = select<V, I>(iy == 0, yZero, result);

  // x = 1 takes the general path: y / 1 is y and atan is odd, so the
  // library's separate atan(y) for it gives the same values.
  result = select<V, I>((ix > 0x7f800000) | (iy > 0x7f800000), x + y, result);
  (void)zero;
  return result;
}

// The lane functions over whole arrays, for the tests that compare them with
// the C library. The last block is padded with ones.
void acosArray(const float* x, float* out, int64_t n) {
  for (int64_t b = 0; b < n; b += kLanes) {
    V v = splat<V>(1.0f);
    int64_t count = n - b < kLanes ? n - b : kLanes;
    for (int64_t i = 0; i < count; ++i) v[i] = x[b + i];
    V r = acosLanes<V, I>(v);
    for (int64_t i = 0; i < count; ++i) out[b + i] = r[i];
  }
}

void atan2Array(const float* y, const float* x, float* out, int64_t n) {
  for (int64_t b = 0; b < n; b += kLanes) {
    V vy = splat<V>(1.0f), vx = splat<V>(1.0f);
    int64_t count = n - b < kLanes ? n - b : kLanes;
    for (int64_t i = 0; i < count; ++i) {
      vy[i] = y[b + i];
      vx[i] = x[b + i];
    }
    V r = atan2Lanes<V, I>(vy, vx);
    for (int64_t i = 0; i < count; ++i) out[b + i] = r[i];
  }
}
