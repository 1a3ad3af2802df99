'use strict';
// The KTX (version 1) container: cube maps with their mip levels, and the
// key/value strings beside them, as engines that read KTX 1.1 files take
// them (Filament's createIblFromKtx1 and createSkyFromKtx1).
//
// The layout, from the KTX 1.1 file format document ("File Structure",
// "Header", "Key/Value Data", "Mip Levels"):
// - the 12-byte identifier AB 4B 54 58 20 31 31 BB 0D 0A 1A 0A;
// - thirteen 32-bit words: endianness (0x04030201 as the writer stores
//   words: little-endian here), glType, glTypeSize, glFormat,
//   glInternalFormat, glBaseInternalFormat, pixelWidth, pixelHeight,
//   pixelDepth (0: not a 3D texture), numberOfArrayElements (0: not an
//   array), numberOfFaces (6 for a cube map, faces +X, -X, +Y, -Y, +Z, -Z),
//   numberOfMipmapLevels (level 0 the largest, each level max(1, size >> k)
//   wide) and bytesOfKeyValueData;
// - the key/value pairs, each a word keyAndValueByteSize, the key (UTF-8,
//   NUL-terminated), the value, and 3 - ((keyAndValueByteSize + 3) % 4)
//   bytes of padding;
// - each level: a word imageSize (for a cube map that is not an array,
//   the bytes of one face), then each face with its rows padded to 4 bytes
//   (GL_UNPACK_ALIGNMENT 4) and the face itself padded to 4 bytes
//   (cubePadding), then the level padded to 4 bytes (mipPadding); none of
//   these paddings occurs for texels of whole words.
// Rows are stored as a GL upload takes them: for a cube map, each face's
// rows top first.
//
// Texel formats (OpenGL ES 3.0 / WebGL 2 formats, unsigned-int packing of
// R11F_G11F_B10F as the GL_UNSIGNED_INT_10F_11F_11F_REV type defines it:
// red in bits 0-10, green 11-21, blue 22-31; an 11-bit float has a 5-bit
// exponent of bias 15 above a 6-bit mantissa, a 10-bit float above a 5-bit
// one, no sign, subnormals at exponent 0). Every texel is a whole number
// of 4-byte words, so rows and faces need no padding of their own.
//
// The glType of R11F_G11F_B10F: the layout names the packed type,
// GL_UNSIGNED_INT_10F_11F_11F_REV (0x8C3B), but Filament's KTX reader
// takes the packed texels by a glType of 0x8C3A, the internal format's own
// value, as Filament's tools write them, and aborts on 0x8C3B ("the
// combination of internal format and type is not supported"). The files
// are for Filament, so glType is 0x8C3A.

const IDENTIFIER = Uint8Array.of(0xab, 0x4b, 0x54, 0x58, 0x20, 0x31, 0x31, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a);
const ENDIANNESS = 0x04030201;
const HEADER_BYTES = 64;

const GL = {
  FLOAT: 0x1406,
  RGB: 0x1907,
  RGB32F: 0x8815,
  R11F_G11F_B10F: 0x8c3a,
};

// The texel formats, by the name the bake options use.
const FORMATS = {
  r11f_g11f_b10f: {
    glType: GL.R11F_G11F_B10F, // as Filament reads it, see above
    glTypeSize: 4, glFormat: GL.RGB, glInternalFormat: GL.R11F_G11F_B10F, glBaseInternalFormat: GL.RGB, texelBytes: 4,
  },
  rgb32f: {
    glType: GL.FLOAT, glTypeSize: 4, glFormat: GL.RGB, glInternalFormat: GL.RGB32F, glBaseInternalFormat: GL.RGB, texelBytes: 12,
  },
};

const FLOAT_MAX = 3.4028234663852886e38;
const pad4 = (n) => (n + 3) & ~3;

// ---------------------------------------------------------------------------
// Texel encodings.

// The bits of an unsigned float with a 5-bit exponent (bias 15) and
// `mantissaBits` of mantissa nearest to x, ties to even. Negative values
// and NaN become 0; values from the largest finite one up, infinity
// included, become the largest finite one, so a file never holds an
// infinity or a NaN.
function unsignedFloatBits(x, mantissaBits) {
  if (!(x > 0)) return 0;
  const one = 2 ** mantissaBits;
  const largest = (2 - 1 / one) * 2 ** 15;
  const largestBits = 30 * one + one - 1;
  if (x >= largest) return largestBits;
  // 2^e <= x < 2^(e + 1), exactly (log2 may round across a power of two).
  let e = Math.floor(Math.log2(x));
  if (2 ** e > x) e -= 1;
  else if (2 ** (e + 1) <= x) e += 1;
  // Below 2^-14 the numbers are subnormal, with the step of the smallest
  // normal exponent: x = q * 2^(-14 - mantissaBits), and the field is q.
  // Above, x = q * 2^(e - mantissaBits) with q in [one, 2 one): the field
  // is the exponent e + 15 above q without its leading one. A rounding up
  // to the next power of two carries into the exponent, as it should.
  const subnormal = e < -14;
  const scaled = x * 2 ** (subnormal ? 14 + mantissaBits : mantissaBits - e);
  const q = Math.floor(scaled);
  const rest = scaled - q;
  const rounded = rest > 0.5 || (rest === 0.5 && (q & 1)) ? q + 1 : q;
  return Math.min(subnormal ? rounded : (e + 15) * one + rounded - one, largestBits);
}

// One R11F_G11F_B10F texel as a 32-bit word.
function packedFloatBits(r, g, b) {
  return (unsignedFloatBits(r, 6) | (unsignedFloatBits(g, 6) << 11) | (unsignedFloatBits(b, 5) << 22)) >>> 0;
}

// Texels of `count` pixels from `values` (three floats each) in `format`,
// as little-endian bytes.
function encodeTexels(format, values, count) {
  const f = FORMATS[format];
  if (!f) throw new Error(`unknown KTX texel format "${format}"`);
  if (values.length !== 3 * count) throw new Error(`${values.length} floats for ${count} texels of three`);
  const out = new Uint8Array(count * f.texelBytes);
  const view = new DataView(out.buffer);
  if (format === 'r11f_g11f_b10f') {
    for (let i = 0; i < count; ++i) view.setUint32(4 * i, packedFloatBits(values[3 * i], values[3 * i + 1], values[3 * i + 2]), true);
  } else {
    for (let i = 0; i < 3 * count; ++i) {
      const v = values[i];
      view.setFloat32(4 * i, v !== v ? 0 : v > FLOAT_MAX ? FLOAT_MAX : v < -FLOAT_MAX ? -FLOAT_MAX : v, true);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Files.

// A KTX file as a Uint8Array: a cube map (faceCount 6) or a 2D texture
// (faceCount 1) of `format`, level 0 `size` x `size`. `levels[k]` holds
// level k, its faces back to back, as three floats per texel or as a
// Uint8Array already encoded with encodeTexels. `keyValue` maps keys to
// string values, written NUL-terminated in the order given.
function encodeKtx1({ format, size, faceCount = 6, levels, keyValue = {} }) {
  const f = FORMATS[format];
  if (!f) throw new Error(`unknown KTX texel format "${format}"`);
  if (faceCount !== 1 && faceCount !== 6) throw new Error('faceCount must be 1 or 6');
  if (!Number.isInteger(size) || size < 1) throw new Error(`size must be a whole number of texels (got ${size})`);
  if (levels.length < 1 || levels.length > Math.floor(Math.log2(size)) + 1) {
    throw new Error(`a ${size} x ${size} texture has 1 to ${Math.floor(Math.log2(size)) + 1} levels, not ${levels.length}`);
  }
  const pairs = Object.entries(keyValue).map(([key, value]) => {
    if (/\0/.test(key) || /\0/.test(value)) throw new Error(`a key or value may not hold a NUL (key ${JSON.stringify(key)})`);
    return Buffer.concat([Buffer.from(key, 'utf8'), Buffer.of(0), Buffer.from(value, 'utf8'), Buffer.of(0)]);
  });
  const keyValueBytes = pairs.reduce((s, p) => s + 4 + pad4(p.length), 0);
  const encoded = levels.map((data, k) => {
    const n = Math.max(1, size >> k);
    const count = faceCount * n * n;
    if (data instanceof Uint8Array) {
      if (data.byteLength !== count * f.texelBytes) throw new Error(`level ${k} holds ${data.byteLength} bytes, not ${count * f.texelBytes}`);
      return { n, bytes: data };
    }
    if (data.length !== 3 * count) throw new Error(`level ${k} holds ${data.length} floats, not ${3 * count}`);
    return { n, bytes: encodeTexels(format, data, count) };
  });
  const faceBytes = (n) => n * n * f.texelBytes;
  const total = HEADER_BYTES + keyValueBytes + encoded.reduce((s, { n }) => s + 4 + faceCount * faceBytes(n), 0);

  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  out.set(IDENTIFIER, 0);
  [ENDIANNESS, f.glType, f.glTypeSize, f.glFormat, f.glInternalFormat, f.glBaseInternalFormat, size, size, 0, 0, faceCount,
    levels.length, keyValueBytes].forEach((word, k) => view.setUint32(12 + 4 * k, word, true));
  let at = HEADER_BYTES;
  for (const p of pairs) {
    view.setUint32(at, p.length, true);
    out.set(p, at + 4);
    at += 4 + pad4(p.length);
  }
  for (const { n, bytes } of encoded) {
    // imageSize: the bytes of one face of a cube map, of the image otherwise.
    view.setUint32(at, faceBytes(n), true);
    out.set(bytes, at + 4);
    at += 4 + bytes.byteLength;
  }
  return out;
}

module.exports = { FORMATS, GL, IDENTIFIER, unsignedFloatBits, packedFloatBits, encodeTexels, encodeKtx1 };
