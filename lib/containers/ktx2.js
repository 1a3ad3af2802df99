'use strict';
// The KTX2 container: cube maps holding a whole chain of prefiltered
// levels, one-level cubes, and 2D tables such as the split-sum BRDF table.
//
// The container is written by ktx-parse (an ES module, loaded on first use
// with dynamic import()). ktx-parse does not derive the data format
// descriptor from the vkFormat, so it is built here for each pixel format.
//
// Sources, by document section:
// - The KTX 2.0 file format document: "File Structure", "Header"
//   (typeSize, faceCount, levelCount), "Level Index" (level 0, the largest,
//   first in the index), "Mip Level Array" (the level images stored from the
//   smallest level to the largest, each starting at a multiple of
//   lcm(texel block size, 4) when there is no supercompression; a level of a
//   cube map is its six faces back to back, +X, -X, +Y, -Y, +Z, -Z),
//   "Data Format Descriptor", "KTXorientation" (cube-map faces are in the
//   orientation a cube-map upload takes whatever the key says, so it is not
//   written; a 2D table's default, rows top first, is ours) and
//   "KTXwriter".
// - The Khronos Data Format document, version 1.3: "Khronos Basic Data Format
//   Descriptor Block" (word layout, colorModel, colorPrimaries,
//   transferFunction, flags, texelBlockDimension, bytesPlane, sample
//   bitOffset / bitLength (stored minus one) / channelType with its F, S, E
//   qualifier bits / samplePosition / sampleLower / sampleUpper, the latter
//   two holding -1.0f and 1.0f for float channels), and its description of
//   shared-exponent formats (each channel's mantissa sample followed by the
//   shared exponent's, with the bias as its lower bound).
// - The Vulkan format VK_FORMAT_E5B9G9R9_UFLOAT_PACK32 and its
//   shared-exponent encoding (mantissa bits 0-8 red, 9-17 green, 18-26
//   blue, exponent 27-31, bias 15, value = m * 2^(e - 15 - 9)).

let ktxParse = null;
const loadKtxParse = () => (ktxParse = ktxParse || import('ktx-parse'));

// Descriptor constants (the names the Khronos Data Format document uses).
const MODEL_RGBSDA = 1;
const PRIMARIES_BT709 = 1;
const TRANSFER_LINEAR = 1;
const FLAG_ALPHA_STRAIGHT = 0;
const CHANNEL = { r: 0, g: 1, b: 2, a: 15 };
const QUALIFIER_FLOAT = 0x80;
const QUALIFIER_SIGNED = 0x40;
const QUALIFIER_EXPONENT = 0x20;
const FLOAT_MINUS_ONE = 0xbf800000; // -1.0f
const FLOAT_ONE = 0x3f800000; // 1.0f

const FLOAT_MAX = 3.4028234663852886e38;
// The largest value E5B9G9R9 holds: (511 / 512) * 2^(31 - 15).
const SHARED_EXP_MAX = (511 / 512) * 2 ** 16;

// The pixel formats, by the name the bake options use. `channels` is what a
// texel stores: rgba takes an RGB source with alpha 1, rg a two-channel one.
const FORMATS = {
  rgba16f: { vkFormat: 97, typeSize: 2, texelBytes: 8, channels: 'rgba', bits: 16 },
  rgba32f: { vkFormat: 109, typeSize: 4, texelBytes: 16, channels: 'rgba', bits: 32 },
  e5b9g9r9: { vkFormat: 123, typeSize: 4, texelBytes: 4, channels: 'rgb', shared: true },
  rg16f: { vkFormat: 83, typeSize: 2, texelBytes: 4, channels: 'rg', bits: 16 },
};

// ---------------------------------------------------------------------------
// Texel encodings.

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// The IEEE half-float bits nearest to the 32-bit float with bits `x`, ties
// to even. Magnitudes of 65504 (the largest half) and more, infinities
// included, are clamped to +-65504, so a file never holds an infinity; NaN
// is written as 0. Negative values keep their sign: the format is signed.
function halfFromFloatBits(x) {
  const sign = (x >>> 16) & 0x8000;
  const a = x & 0x7fffffff;
  if (a > 0x7f800000) return 0; // NaN
  if (a >= 0x477fe000) return sign | 0x7bff; // 65504 and beyond
  if (a < 0x38800000) {
    // Below 2^-14: a multiple of the smallest subnormal, 2^-24.
    if (a <= 0x33000000) return sign; // at most 2^-25, half of it: rounds to 0
    const e = a >>> 23;
    const m = (a & 0x7fffff) | 0x800000; // a = m * 2^(e - 150)
    const shift = 126 - e; // 14 ... 24
    const q = m >>> shift;
    const rem = m - q * 2 ** shift;
    const half = 2 ** (shift - 1);
    return sign | (rem > half || (rem === half && (q & 1)) ? q + 1 : q); // q + 1 may be 0x400, the smallest normal
  }
  // Rebias the exponent (127 to 15) and keep the top 10 fraction bits;
  // rounding up may carry into the exponent, as it should.
  const h = (a - 0x38000000) >>> 13;
  const rem = a & 0x1fff;
  return sign | (rem > 0x1000 || (rem === 0x1000 && (h & 1)) ? h + 1 : h);
}

// halfFromFloatBits of x taken as a 32-bit float.
function halfBits(x) {
  f32[0] = x;
  return halfFromFloatBits(u32[0]);
}

// 2^(e - 24) and its inverse for each shared exponent e: one mantissa step.
const SHARED_STEP = Float64Array.from({ length: 32 }, (_, e) => 2 ** (e - 24));
const SHARED_INVERSE = Float64Array.from({ length: 32 }, (_, e) => 2 ** (24 - e));

// One E5B9G9R9 texel: the channels clamped to [0, 65408] (negatives and NaN
// to 0), the shared exponent floor(log2(max)) + 1 + 15 (at least 0) of the
// largest channel, raised by one when that channel's mantissa rounds up to
// 512, and each mantissa rounded to nearest: floor(v / step + 1/2).
function sharedExponentBits(r, g, b) {
  const clamp = (v) => (v > 0 ? Math.min(v, SHARED_EXP_MAX) : 0); // NaN > 0 is false
  const rc = clamp(r), gc = clamp(g), bc = clamp(b);
  const maxc = Math.max(rc, gc, bc);
  if (maxc === 0) return 0;
  f32[0] = maxc;
  const floatExp = (u32[0] >>> 23) & 0xff; // 0 for a subnormal float, far below 2^-16
  let exp = Math.max(-16, floatExp - 127) + 16;
  if (Math.floor(maxc * SHARED_INVERSE[exp] + 0.5) === 512) exp += 1;
  const inv = SHARED_INVERSE[exp];
  const m = (v) => Math.floor(v * inv + 0.5);
  return ((exp << 27) | (m(bc) << 18) | (m(gc) << 9) | m(rc)) >>> 0;
}

// Texels of `count` pixels from `values` (`components` floats each, 2 or
// 3) in `format`, as little-endian bytes.
function encodeTexels(format, values, components, count) {
  const f = FORMATS[format];
  const src = values instanceof Float32Array ? values : Float32Array.from(values);
  const out = new Uint8Array(count * f.texelBytes);
  const view = new DataView(out.buffer);
  const n = f.channels.length;
  if (f.shared) {
    for (let i = 0, s = 0; i < count; ++i, s += components) {
      view.setUint32(4 * i, sharedExponentBits(src[s], src[s + 1], src[s + 2]), true);
    }
  } else if (f.bits === 16) {
    const bits = new Uint32Array(src.buffer, src.byteOffset, src.length);
    const words = new Uint16Array(out.buffer);
    if (components === 3 && n === 4) {
      for (let i = 0, s = 0, d = 0; i < count; ++i, s += 3, d += 4) {
        words[d] = halfFromFloatBits(bits[s]);
        words[d + 1] = halfFromFloatBits(bits[s + 1]);
        words[d + 2] = halfFromFloatBits(bits[s + 2]);
        words[d + 3] = 0x3c00; // alpha 1
      }
    } else {
      for (let i = 0, s = 0, d = 0; i < count; ++i, s += components, d += n) {
        for (let c = 0; c < n; ++c) words[d + c] = c < components ? halfFromFloatBits(bits[s + c]) : 0x3c00;
      }
    }
    if (!LITTLE_ENDIAN) for (let i = 0; i < words.length; ++i) view.setUint16(2 * i, words[i], true);
  } else {
    const floats = new Float32Array(out.buffer);
    for (let i = 0, s = 0, d = 0; i < count; ++i, s += components, d += n) {
      for (let c = 0; c < n; ++c) {
        const v = c < components ? src[s + c] : 1;
        floats[d + c] = v !== v ? 0 : v > FLOAT_MAX ? FLOAT_MAX : v < -FLOAT_MAX ? -FLOAT_MAX : v;
      }
    }
    if (!LITTLE_ENDIAN) for (let i = 0; i < floats.length; ++i) view.setFloat32(4 * i, floats[i], true);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The data format descriptor: one basic block, RGBSDA colour model, BT.709
// primaries, linear transfer, straight alpha, one texel per block (the
// dimensions are stored minus one, so zeros), one plane of texelBytes.

function sample(bitOffset, bitLength, channelType, lower, upper) {
  // ktx-parse writes the bounds as signed words when the S bit is set.
  const signed = (v) => (channelType & QUALIFIER_SIGNED ? v | 0 : v >>> 0);
  return {
    bitOffset,
    bitLength: bitLength - 1,
    channelType,
    samplePosition: [0, 0, 0, 0],
    sampleLower: signed(lower),
    sampleUpper: signed(upper),
  };
}

function descriptorSamples(f) {
  if (f.shared) {
    // Each channel: its 9-bit mantissa (upper bound 8448 as in the shared
    // exponent example), then the shared 5-bit exponent at bit 27 with the
    // bias 15 as lower bound and 31 as upper bound.
    const samples = [];
    ['r', 'g', 'b'].forEach((c, k) => {
      samples.push(sample(9 * k, 9, CHANNEL[c], 0, 8448));
      samples.push(sample(27, 5, CHANNEL[c] | QUALIFIER_EXPONENT, 15, 31));
    });
    return samples;
  }
  return [...f.channels].map((c, k) => sample(k * f.bits, f.bits, CHANNEL[c] | QUALIFIER_FLOAT | QUALIFIER_SIGNED,
    FLOAT_MINUS_ONE, FLOAT_ONE));
}

function dataFormatDescriptor(format) {
  const f = FORMATS[format];
  return {
    vendorId: 0,
    descriptorType: 0,
    versionNumber: 2,
    colorModel: MODEL_RGBSDA,
    colorPrimaries: PRIMARIES_BT709,
    transferFunction: TRANSFER_LINEAR,
    flags: FLAG_ALPHA_STRAIGHT,
    texelBlockDimension: [0, 0, 0, 0],
    bytesPlane: [f.texelBytes, 0, 0, 0, 0, 0, 0, 0],
    samples: descriptorSamples(f),
  };
}

// ---------------------------------------------------------------------------
// Files.

// A KTX2 file as a Uint8Array. `levels[k]` holds level k (level 0 the
// largest, max(1, width >> k) x max(1, height >> k) texels per face) as
// `components` floats per texel, faces back to back for a cube, or as a
// Uint8Array already encoded with encodeTexels. `writer` is
// the KTXwriter value.
async function encodeKtx2({ format, width, height, faceCount = 1, components = 3, levels, writer }) {
  const f = FORMATS[format];
  if (!f) throw new Error(`unknown KTX2 pixel format "${format}"`);
  if (faceCount !== 1 && faceCount !== 6) throw new Error('faceCount must be 1 or 6');
  if (faceCount === 6 && width !== height) throw new Error('cube faces must be square');
  const { write } = await loadKtxParse();
  const container = {
    vkFormat: f.vkFormat,
    typeSize: f.typeSize,
    pixelWidth: width,
    pixelHeight: height,
    pixelDepth: 0,
    layerCount: 0,
    faceCount,
    levelCount: levels.length,
    supercompressionScheme: 0,
    levels: levels.map((data, k) => {
      const count = faceCount * Math.max(1, width >> k) * Math.max(1, height >> k);
      let levelData = data;
      if (data instanceof Uint8Array) {
        if (data.byteLength !== count * f.texelBytes) throw new Error(`level ${k} holds ${data.byteLength} bytes, not ${count * f.texelBytes}`);
      } else {
        if (data.length !== count * components) throw new Error(`level ${k} holds ${data.length} floats, not ${count * components}`);
        levelData = encodeTexels(format, data, components, count);
      }
      return { levelData, uncompressedByteLength: levelData.byteLength };
    }),
    dataFormatDescriptor: [dataFormatDescriptor(format)],
    keyValue: { KTXwriter: writer },
    globalData: null,
  };
  return write(container, { keepWriter: true });
}

module.exports = {
  FORMATS,
  halfBits,
  sharedExponentBits,
  encodeTexels,
  dataFormatDescriptor,
  encodeKtx2,
};
