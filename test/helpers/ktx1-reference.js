'use strict';
// An independent reader of KTX (version 1) files for the tests, written
// from the KTX 1.1 layout field by field, sharing no code with
// lib/containers/ktx1.js: the identifier, the endianness word, the twelve
// header words, the key/value pairs with their padding, and each mip
// level's imageSize with its faces (cubePadding) and mipPadding, every byte
// of the file accounted for; and decoders of the texel formats from their
// definitions (GL_RGB32F: three IEEE floats; GL_R11F_G11F_B10F: red bits
// 0-10, green 11-21, blue 22-31, unsigned floats of 5 exponent bits with
// bias 15 above 6, 6 and 5 mantissa bits).

const IDENTIFIER = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x31, 0x31, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];
const HEADER_WORDS = ['endianness', 'glType', 'glTypeSize', 'glFormat', 'glInternalFormat', 'glBaseInternalFormat',
  'pixelWidth', 'pixelHeight', 'pixelDepth', 'numberOfArrayElements', 'numberOfFaces', 'numberOfMipmapLevels', 'bytesOfKeyValueData'];
const GL_RGB32F = 0x8815;
const GL_R11F_G11F_B10F = 0x8c3a;

// An unsigned float of `mantissaBits` below a 5-bit exponent of bias 15.
function unsignedFloat(bits, mantissaBits) {
  const e = bits >>> mantissaBits;
  const m = bits & ((1 << mantissaBits) - 1);
  if (e === 0) return (m / 2 ** mantissaBits) * 2 ** -14;
  if (e === 31) return m ? NaN : Infinity;
  return (1 + m / 2 ** mantissaBits) * 2 ** (e - 15);
}

// One GL_UNSIGNED_INT_10F_11F_11F_REV word as [r, g, b].
function decodePacked(word) {
  return [unsignedFloat(word & 0x7ff, 6), unsignedFloat((word >>> 11) & 0x7ff, 6), unsignedFloat(word >>> 22, 5)];
}

// Texels of a face or level as RGB floats, by glInternalFormat.
function decodeTexels(glInternalFormat, bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = [];
  if (glInternalFormat === GL_RGB32F) for (let o = 0; o < bytes.byteLength; o += 4) out.push(view.getFloat32(o, true));
  else if (glInternalFormat === GL_R11F_G11F_B10F) for (let o = 0; o < bytes.byteLength; o += 4) out.push(...decodePacked(view.getUint32(o, true)));
  else throw new Error(`no decoder for glInternalFormat 0x${glInternalFormat.toString(16)}`);
  return Float64Array.from(out);
}

const pad4 = (n) => Math.ceil(n / 4) * 4;

// Reads a whole file: { header, keyValue (key -> value bytes as written,
// and `text` of each: the value up to its NUL), levels: [{ imageSize,
// faces: [bytes of each face] }] }. Throws where the layout is broken or
// bytes are left over.
function readKtx1(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (!IDENTIFIER.every((b, k) => bytes[k] === b)) throw new Error('not a KTX 1 identifier');
  const header = {};
  HEADER_WORDS.forEach((name, k) => { header[name] = view.getUint32(12 + 4 * k, true); });
  if (header.endianness !== 0x04030201) throw new Error(`endianness word 0x${header.endianness.toString(16)}`);
  let at = 64;
  const end = at + header.bytesOfKeyValueData;
  const keyValue = new Map();
  const text = new Map();
  while (at < end) {
    const size = view.getUint32(at, true);
    const pair = bytes.subarray(at + 4, at + 4 + size);
    const nul = pair.indexOf(0);
    if (nul < 0) throw new Error('a key without its NUL');
    const key = Buffer.from(pair.subarray(0, nul)).toString('utf8');
    const value = pair.subarray(nul + 1);
    keyValue.set(key, value);
    const valueEnd = value.indexOf(0);
    text.set(key, Buffer.from(valueEnd < 0 ? value : value.subarray(0, valueEnd)).toString('utf8'));
    const padding = 3 - ((size + 3) % 4);
    if (bytes.subarray(at + 4 + size, at + 4 + size + padding).some((b) => b !== 0)) throw new Error('non-zero valuePadding');
    at += 4 + size + padding;
  }
  if (at !== end) throw new Error('key/value data overruns bytesOfKeyValueData');
  const cube = header.numberOfFaces === 6 && header.numberOfArrayElements === 0;
  const levels = [];
  for (let k = 0; k < Math.max(1, header.numberOfMipmapLevels); ++k) {
    const imageSize = view.getUint32(at, true);
    at += 4;
    const faces = [];
    for (let f = 0; f < (cube ? 6 : 1); ++f) {
      faces.push(bytes.subarray(at, at + imageSize));
      at += cube ? pad4(imageSize) : imageSize; // cubePadding
    }
    at = pad4(at); // mipPadding
    levels.push({ imageSize, faces });
  }
  if (at !== bytes.byteLength) throw new Error(`${bytes.byteLength - at} bytes after the last level`);
  return { header, keyValue, text, levels };
}

module.exports = { IDENTIFIER, GL_RGB32F, GL_R11F_G11F_B10F, unsignedFloat, decodePacked, decodeTexels, readKtx1 };
