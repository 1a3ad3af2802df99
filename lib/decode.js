'use strict';
// Reading the input panorama: the file's signature picks the decoder, the
// decoders shipped with the `three` package do the decoding, and the checks
// here catch what those decoders let through (a truncated run-length coded
// .hdr decodes to black rows without complaint).
const path = require('node:path');
const { BakeError } = require('./errors');
const { readInput } = require('./input-file');

const EXR_MAGIC = [0x76, 0x2f, 0x31, 0x01];

function detectFormat(bytes) {
  if (bytes.length >= 2 && bytes[0] === 0x23 && bytes[1] === 0x3f) return 'hdr'; // "#?"
  if (bytes.length >= 4 && EXR_MAGIC.every((b, i) => bytes[i] === b)) return 'exr';
  return null;
}

function describeSignature(bytes) {
  if (bytes.length === 0) return 'the file is empty';
  const known = [
    [[0x89, 0x50, 0x4e, 0x47], 'a PNG image'],
    [[0xff, 0xd8, 0xff], 'a JPEG image'],
    [[0x47, 0x49, 0x46, 0x38], 'a GIF image'],
    [[0x49, 0x49, 0x2a, 0x00], 'a TIFF image'],
    [[0x4d, 0x4d, 0x00, 0x2a], 'a TIFF image'],
    [[0x42, 0x4d], 'a BMP image'],
  ];
  for (const [magic, name] of known) {
    if (magic.every((b, i) => bytes[i] === b)) return `it looks like ${name}`;
  }
  return 'its first bytes match neither format';
}

// Reads the text header of an .hdr file: returns the image size and the
// offset of the first pixel byte. Throws for what the decoder would misread:
// XYZE colours, and scanline orders other than top to bottom, left to right.
function readRgbeHeader(bytes, name) {
  let pos = 0;
  const limit = Math.min(bytes.length, 64 * 1024);
  while (pos < limit) {
    const end = bytes.indexOf(0x0a, pos);
    if (end < 0 || end >= limit) break;
    const line = bytes.toString('latin1', pos, end).trim();
    pos = end + 1;
    const format = /^FORMAT\s*=\s*(\S+)$/.exec(line);
    if (format && format[1] !== '32-bit_rle_rgbe') {
      throw new BakeError('format', `unsupported input ${name}: pixel format ${format[1]} (only 32-bit_rle_rgbe is read)`);
    }
    const m = /^-Y\s+(\d+)\s+\+X\s+(\d+)$/.exec(line);
    if (m) return { height: Number(m[1]), width: Number(m[2]), dataStart: pos };
    if (/^[-+][XY]\s+\d+\s+[-+][XY]\s+\d+$/.test(line)) {
      throw new BakeError('format', `unsupported input ${name}: scanline order "${line}" (only "-Y <height> +X <width>" is read)`);
    }
  }
  throw new BakeError('corrupt', `cannot decode ${name}: no "-Y <height> +X <width>" size line in the header`);
}

// Walks the pixel data of an .hdr file without decoding it and reports
// whether every scanline is complete. Run-length coded scanlines start with
// 2, 2 and the width; anything else is read as flat 4-byte texels.
function rgbeDataComplete(bytes, start, width, height) {
  let pos = start;
  const rleWidth = width >= 8 && width <= 0x7fff;
  if (!rleWidth || !(bytes[pos] === 2 && bytes[pos + 1] === 2 && (bytes[pos + 2] & 0x80) === 0)) {
    return bytes.length - start >= 4 * width * height;
  }
  for (let y = 0; y < height; ++y) {
    if (pos + 4 > bytes.length) return false;
    pos += 4;
    for (let c = 0; c < 4; ++c) {
      let filled = 0;
      while (filled < width) {
        if (pos >= bytes.length) return false;
        let count = bytes[pos++];
        if (count > 128) {
          count -= 128;
          pos += 1;
        } else {
          pos += count;
        }
        if (count === 0 || pos > bytes.length) return false;
        filled += count;
      }
    }
  }
  return true;
}

// Walks the attribute list of an OpenEXR header (name, type, size, value;
// an empty name ends a header, an empty header ends a multi-part list) and
// reports whether it ends inside the file. The decoder reads names up to
// their terminating zero without looking at the file's end, so a header cut
// short would keep it searching forever.
function exrHeaderComplete(bytes) {
  const multiPart = (bytes[5] & 0x10) !== 0;
  let pos = 8;
  const readName = () => {
    const end = bytes.indexOf(0, pos);
    if (end < 0 || end - pos > 255) return null;
    const name = bytes.toString('latin1', pos, end);
    pos = end + 1;
    return name;
  };
  for (;;) {
    let attributes = 0;
    for (;;) {
      const name = readName();
      if (name === null) return false;
      if (name === '') break;
      if (readName() === null || pos + 4 > bytes.length) return false;
      const size = bytes.readUInt32LE(pos);
      pos += 4 + size;
      if (pos > bytes.length) return false;
      attributes += 1;
    }
    if (!multiPart || attributes === 0) return attributes > 0 || multiPart;
  }
}

let loaders = null;
async function getLoaders() {
  if (!loaders) {
    const three = await import('three');
    const { HDRLoader } = await import('three/examples/jsm/loaders/HDRLoader.js');
    const { EXRLoader } = await import('three/examples/jsm/loaders/EXRLoader.js');
    loaders = {
      hdr: new HDRLoader().setDataType(three.FloatType),
      exr: new EXRLoader().setDataType(three.FloatType),
      RGBAFormat: three.RGBAFormat,
    };
  }
  return loaders;
}

function cleanMessage(err) {
  return String(err && err.message || err).replace(/^THREE\.\w+:\s*/, '').trim() || 'unknown error';
}

// Largest image the module takes: 12 x width x height under 2^31 bytes.
const MAX_IMAGE_BYTES = 2 ** 31 - 1;

// Returns { format, width, height, pixels } with pixels as RGB floats, row 0
// at the top of the image. `source` is the input as lib/input-file.js
// opened it (the bake opens it before anything else), or the path itself.
async function decodeFile(file, source = file) {
  const bytes = readInput(source);
  const name = path.basename(file);
  const format = detectFormat(bytes);
  if (!format) {
    const ext = path.extname(file).toLowerCase();
    if (ext === '.hdr' || ext === '.exr') {
      throw new BakeError('corrupt', `cannot decode ${name}: not a valid ${ext} file (${describeSignature(bytes)})`);
    }
    throw new BakeError('format',
      `unsupported input ${name}: expected a Radiance .hdr or OpenEXR .exr panorama (${describeSignature(bytes)})`);
  }
  if (format === 'hdr') {
    const header = readRgbeHeader(bytes, name);
    checkSize(name, header.width, header.height);
    if (!rgbeDataComplete(bytes, header.dataStart, header.width, header.height)) {
      throw new BakeError('corrupt', `cannot decode ${name}: the pixel data is truncated or damaged`);
    }
  }
  if (format === 'exr' && !exrHeaderComplete(bytes)) {
    throw new BakeError('corrupt', `cannot decode ${name}: the header is truncated or damaged`);
  }
  const { hdr, exr } = await getLoaders();
  // A large file has an ArrayBuffer of its own: no need to copy it.
  const arrayBuffer = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
    ? bytes.buffer
    : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  let decoded;
  try {
    decoded = (format === 'hdr' ? hdr : exr).parse(arrayBuffer);
  } catch (err) {
    const what = err instanceof RangeError ? 'the file is truncated or damaged' : cleanMessage(err);
    throw new BakeError('corrupt', `cannot decode ${name}: ${what}`);
  }
  const { width, height, data } = decoded || {};
  if (!decoded || !data) throw new BakeError('corrupt', `cannot decode ${name}: no image data`);
  checkSize(name, width, height);
  const channels = data.length / (width * height);
  if (channels !== 4 && channels !== 3 && channels !== 1) {
    throw new BakeError('corrupt', `cannot decode ${name}: the pixel data is truncated or damaged`);
  }
  // RGB floats: four channels are packed to three in place (texel i moves
  // from 4i to 3i, never over a texel still to be read), so that the image
  // is not held twice.
  const n = width * height;
  const pixels = channels === 1 || !(data instanceof Float32Array) ? new Float32Array(n * 3) : data.subarray(0, n * 3);
  let bad = 0;
  for (let i = 0; i < n; ++i) {
    for (let c = 0; c < 3; ++c) {
      const v = data[i * channels + (channels === 1 ? 0 : c)];
      if (!Number.isFinite(v)) bad += 1;
      pixels[3 * i + c] = v;
    }
  }
  if (bad > 0) {
    throw new BakeError('corrupt', `cannot bake ${name}: ${bad} channel values are NaN or infinite`);
  }
  // HDRLoader returns rows top first; EXRLoader returns them bottom first,
  // in the order a texture upload with no flip puts row 0 at v = 0: those
  // are turned round in place, one pair of rows at a time.
  if (format === 'exr') {
    const rowFloats = 3 * width;
    const spare = new Float32Array(rowFloats);
    for (let top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
      const a = pixels.subarray(top * rowFloats, (top + 1) * rowFloats);
      const b = pixels.subarray(bottom * rowFloats, (bottom + 1) * rowFloats);
      spare.set(a);
      a.set(b);
      b.set(spare);
    }
  }
  return { format, width, height, pixels };
}

function checkSize(name, width, height) {
  if (!(Number.isInteger(width) && Number.isInteger(height) && width >= 1 && height >= 1)) {
    throw new BakeError('corrupt', `cannot decode ${name}: image size ${width} x ${height} is not valid`);
  }
  if (12 * width * height > MAX_IMAGE_BYTES) {
    throw new BakeError('format',
      `cannot bake ${name}: ${width} x ${height} is too large (12 x width x height must be under 2^31 bytes)`);
  }
}

module.exports = { decodeFile, detectFormat, readRgbeHeader, rgbeDataComplete, getLoaders };
