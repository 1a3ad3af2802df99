'use strict';
// Independent readers for the KTX2 tests: decoders of the texel formats
// from their definitions, the cube-map face selection of the OpenGL / Vulkan
// rules, and the byte layouts of the KTX2 header, level index and data
// format descriptor written out field by field. None of it shares code with
// lib/ktx2.js.

// IEEE 754 binary16: sign, 5 exponent bits (bias 15), 10 fraction bits.
function halfToFloat(h) {
  const sign = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 31;
  const m = h & 1023;
  if (e === 0) return sign * m * 2 ** -24;
  if (e === 31) return m ? NaN : sign * Infinity;
  return sign * (1024 + m) * 2 ** (e - 25);
}

// E5B9G9R9: red bits 0-8, green 9-17, blue 18-26, exponent 27-31;
// channel = mantissa * 2^(exponent - 15 - 9).
function decodeE5B9G9R9(bits) {
  const e = bits >>> 27;
  const scale = 2 ** (e - 24);
  return [(bits & 511) * scale, ((bits >>> 9) & 511) * scale, ((bits >>> 18) & 511) * scale];
}

// Texels of a level as RGB(A) floats, decoded by vkFormat.
function decodeLevel(vkFormat, bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = [];
  if (vkFormat === 97) for (let o = 0; o < bytes.byteLength; o += 2) out.push(halfToFloat(view.getUint16(o, true)));
  else if (vkFormat === 83) for (let o = 0; o < bytes.byteLength; o += 2) out.push(halfToFloat(view.getUint16(o, true)));
  else if (vkFormat === 109) for (let o = 0; o < bytes.byteLength; o += 4) out.push(view.getFloat32(o, true));
  else if (vkFormat === 123) for (let o = 0; o < bytes.byteLength; o += 4) out.push(...decodeE5B9G9R9(view.getUint32(o, true)));
  else throw new Error(`no decoder for vkFormat ${vkFormat}`);
  return Float32Array.from(out);
}
const CHANNELS = { 97: 4, 109: 4, 123: 3, 83: 2 };

// Cube-map face selection (OpenGL ES 3.0 "Cube Map Texture Selection",
// Vulkan "Cube Map Face Selection"): the major axis picks the face, then
// s = (sc / |ma| + 1) / 2, t = (tc / |ma| + 1) / 2, t = 0 at the first row.
// Faces 0..5 = +X, -X, +Y, -Y, +Z, -Z.
function glCubeLookup([x, y, z]) {
  const ax = Math.abs(x), ay = Math.abs(y), az = Math.abs(z);
  let face, sc, tc, ma;
  if (ax >= ay && ax >= az) {
    ma = ax;
    if (x > 0) { face = 0; sc = -z; tc = -y; } else { face = 1; sc = z; tc = -y; }
  } else if (ay >= az) {
    ma = ay;
    if (y > 0) { face = 2; sc = x; tc = z; } else { face = 3; sc = x; tc = -z; }
  } else {
    ma = az;
    if (z > 0) { face = 4; sc = x; tc = -y; } else { face = 5; sc = -x; tc = -y; }
  }
  return { face, s: (sc / ma + 1) / 2, t: (tc / ma + 1) / 2 };
}

// The direction through the centre of texel (row i, column j) of face
// `face` of an n x n cube: the table above solved for the direction, with
// |ma| = 1 (not normalised).
function glTexelDirection(face, i, j, n) {
  const sc = (2 * (j + 0.5)) / n - 1;
  const tc = (2 * (i + 0.5)) / n - 1;
  return [
    [1, -tc, -sc], [-1, -tc, sc], [sc, 1, tc], [sc, -1, -tc], [sc, -tc, 1], [-sc, -tc, -1],
  ][face];
}

// The texel of an n x n face that a nearest lookup of `dir` reads, and how
// far (in texels) the lookup point lies from the texel's nearest edge.
function glNearestTexel(dir, n) {
  const { face, s, t } = glCubeLookup(dir);
  const j = Math.min(n - 1, Math.floor(s * n));
  const i = Math.min(n - 1, Math.floor(t * n));
  const margin = Math.min(s * n - j, j + 1 - s * n, t * n - i, i + 1 - t * n);
  return { face, i, j, margin };
}

// Directions spread over the sphere, from a fixed seed.
function directions(count, seed = 1) {
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const out = [];
  while (out.length < count) {
    const z = 2 * next() - 1;
    const phi = 2 * Math.PI * next();
    const r = Math.sqrt(1 - z * z);
    out.push([r * Math.cos(phi), r * Math.sin(phi), z]);
  }
  return out;
}

// The direction of texel (i, j) of a W x H equirectangular image at its
// centre: y up, row 0 at the top, azimuth 0 along +X in the middle column.
function panoramaDirection(i, j, width, height) {
  const theta = ((i + 0.5) * Math.PI) / height;
  const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
  return [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
}

// A panorama whose radiance is 1 + d (red 1 + x, green 1 + y, blue 1 + z):
// every axis and sign is told apart. GGX or cosine filtering keeps it of
// the form 1 + c d with 0 < c <= 1.
function directionPanorama(width, height) {
  const px = new Float32Array(width * height * 3);
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      const d = panoramaDirection(i, j, width, height);
      px.set([1 + d[0], 1 + d[1], 1 + d[2]], 3 * (i * width + j));
    }
  }
  return px;
}

// The KTX2 header and level index, read field by field.
function readHeader(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u32 = (o) => v.getUint32(o, true);
  const u64 = (o) => Number(v.getBigUint64(o, true));
  const header = {
    identifier: Array.from(bytes.subarray(0, 12)),
    vkFormat: u32(12), typeSize: u32(16), pixelWidth: u32(20), pixelHeight: u32(24), pixelDepth: u32(28),
    layerCount: u32(32), faceCount: u32(36), levelCount: u32(40), supercompressionScheme: u32(44),
    dfdByteOffset: u32(48), dfdByteLength: u32(52), kvdByteOffset: u32(56), kvdByteLength: u32(60),
    sgdByteOffset: u64(64), sgdByteLength: u64(72),
  };
  header.levels = [];
  for (let k = 0; k < Math.max(1, header.levelCount); ++k) {
    const o = 80 + 24 * k;
    header.levels.push({ byteOffset: u64(o), byteLength: u64(o + 8), uncompressedByteLength: u64(o + 16) });
  }
  return header;
}
const KTX2_IDENTIFIER = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];

// The data format descriptor of a format, laid out word by word as the
// Khronos Data Format document's basic descriptor block describes it:
// dfdTotalSize; vendorId (17 bits) | descriptorType (15 bits) << 17;
// versionNumber (16) | descriptorBlockSize (16) << 16; colorModel,
// colorPrimaries, transferFunction, flags (a byte each); texelBlockDimension
// 0..3 (a byte each, value - 1); bytesPlane 0..7; then 16 bytes per sample:
// bitOffset (16) | bitLength - 1 (8) | channelType (8: id in the low four
// bits, F 0x80, S 0x40, E 0x20, L 0x10); samplePosition 0..3; sampleLower;
// sampleUpper.
function expectedDescriptor(vkFormat) {
  const RGBSDA = 1, BT709 = 1, LINEAR = 1;
  const F = 0x80, S = 0x40, E = 0x20;
  const R = 0, G = 1, B = 2, A = 15;
  let bytesPlane0, samples;
  const floats = (bits, ids) => ids.map((id, k) => [k * bits, bits - 1, id | F | S, 0xbf800000, 0x3f800000]);
  if (vkFormat === 97) { bytesPlane0 = 8; samples = floats(16, [R, G, B, A]); }
  if (vkFormat === 109) { bytesPlane0 = 16; samples = floats(32, [R, G, B, A]); }
  if (vkFormat === 83) { bytesPlane0 = 4; samples = floats(16, [R, G]); }
  if (vkFormat === 123) {
    bytesPlane0 = 4;
    samples = [];
    [R, G, B].forEach((id, k) => {
      samples.push([9 * k, 8, id, 0, 8448]); // the 9-bit mantissa
      samples.push([27, 4, id | E, 15, 31]); // the shared 5-bit exponent: bias 15, maximum 31
    });
  }
  const size = 4 + 24 + 16 * samples.length;
  const v = new DataView(new ArrayBuffer(size));
  v.setUint32(0, size, true);
  v.setUint32(4, 0 | (0 << 17), true); // Khronos vendor, basic descriptor type
  v.setUint32(8, 2 | ((24 + 16 * samples.length) << 16), true); // version 2, block size
  v.setUint32(12, RGBSDA | (BT709 << 8) | (LINEAR << 16) | (0 << 24), true); // straight alpha
  v.setUint32(16, 0, true); // 1 x 1 x 1 x 1 texel block
  v.setUint32(20, bytesPlane0, true);
  v.setUint32(24, 0, true);
  samples.forEach(([bitOffset, bitLength, channelType, lower, upper], k) => {
    const o = 28 + 16 * k;
    v.setUint32(o, (bitOffset | (bitLength << 16) | (channelType << 24)) >>> 0, true);
    v.setUint32(o + 4, 0, true);
    v.setUint32(o + 8, lower >>> 0, true);
    v.setUint32(o + 12, upper >>> 0, true);
  });
  return new Uint8Array(v.buffer);
}

module.exports = {
  halfToFloat, decodeE5B9G9R9, decodeLevel, CHANNELS, glCubeLookup, glNearestTexel, glTexelDirection, directions,
  panoramaDirection, directionPanorama, readHeader, KTX2_IDENTIFIER, expectedDescriptor,
};
