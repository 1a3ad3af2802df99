'use strict';
// The DDS container: an uncompressed float cube map with its mip chain.
//
// Layout, from the DirectDraw Surface file format's published structures
// (DDS_HEADER, DDS_PIXELFORMAT):
// - the magic word "DDS " (0x20534444), then the 124-byte header: dwSize
//   124, dwFlags (CAPS | HEIGHT | WIDTH | PIXELFORMAT | MIPMAPCOUNT),
//   dwHeight, dwWidth, dwPitchOrLinearSize (bytes of a row of level 0),
//   dwDepth 0, dwMipMapCount, 11 reserved words, the 32-byte pixel format
//   (dwSize 32, dwFlags FOURCC, dwFourCC: 113 for D3DFMT_A16B16G16R16F,
//   116 for D3DFMT_A32B32G32R32F, no bit masks), dwCaps (COMPLEX | TEXTURE
//   | MIPMAP), dwCaps2 (CUBEMAP and the six face bits), dwCaps3, dwCaps4
//   and a reserved word;
// - then the faces in the order +X, -X, +Y, -Y, +Z, -Z, each with all its
//   mip levels from the largest, each level's rows top first, texels
//   RGBA little-endian (red first).
// The texels are those of the KTX2 writer's encodings (lib/containers/ktx2.js:
// half floats round to nearest, clamped to +-65504, NaN written as 0).
const { encodeTexels } = require('./ktx2');

const MAGIC = 0x20534444; // "DDS "
const HEADER_SIZE = 124;
const PIXEL_FORMAT_SIZE = 32;
const DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000;
const DDPF_FOURCC = 0x4;
const DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
const DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALL_FACES = 0xfc00;

// The float formats and their FourCC codes.
const FORMATS = {
  rgba16f: { fourCC: 113, texelBytes: 8 },
  rgba32f: { fourCC: 116, texelBytes: 16 },
};

// A DDS cube map as a Buffer. `levels[k]` holds level k (faces of
// max(1, faceSize >> k) texels across) as RGB floats, the six faces back to
// back in the order above, each face's rows top first.
function encodeDdsCube({ format, faceSize, levels }) {
  const f = FORMATS[format];
  if (!f) throw new Error(`unknown DDS pixel format "${format}"`);
  if (!levels.length) throw new Error('a DDS cube needs at least one level');
  const encoded = levels.map((data, k) => {
    const n = Math.max(1, faceSize >> k);
    if (data.length !== 6 * n * n * 3) throw new Error(`level ${k} holds ${data.length} floats, not ${6 * n * n * 3}`);
    return encodeTexels(format, data, 3, 6 * n * n);
  });
  const total = encoded.reduce((s, bytes) => s + bytes.byteLength, 0);
  const out = Buffer.alloc(4 + HEADER_SIZE + total);
  const words = [
    MAGIC, HEADER_SIZE, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT,
    faceSize, faceSize, faceSize * f.texelBytes, 0, levels.length, ...new Array(11).fill(0),
    PIXEL_FORMAT_SIZE, DDPF_FOURCC, f.fourCC, 0, 0, 0, 0, 0,
    DDSCAPS_COMPLEX | DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, DDSCAPS2_CUBEMAP | DDSCAPS2_ALL_FACES, 0, 0, 0,
  ];
  words.forEach((w, i) => out.writeUInt32LE(w >>> 0, 4 * i));
  let at = 4 + HEADER_SIZE;
  for (let face = 0; face < 6; ++face) {
    encoded.forEach((bytes, k) => {
      const n = Math.max(1, faceSize >> k);
      const size = n * n * f.texelBytes;
      out.set(bytes.subarray(face * size, (face + 1) * size), at);
      at += size;
    });
  }
  return out;
}

module.exports = { FORMATS, encodeDdsCube };
