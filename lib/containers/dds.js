'use strict';
// The DDS container for float textures: a 2D image or a cube map, each with
// its mip levels, of RGBA half or single floats, under the legacy header
// with a FourCC (no DX10 extension), the form engines' own DDS readers take
// for float data.
//
// Layout, from the DirectDraw Surface file format as its header structures
// define it (DDS_HEADER, DDS_PIXELFORMAT):
// - the magic "DDS " (0x20534444), then the 124-byte DDS_HEADER: dwSize
//   124, dwFlags, dwHeight, dwWidth, dwPitchOrLinearSize (bytes of a row of
//   level 0 with DDSD_PITCH), dwDepth, dwMipMapCount, 11 reserved words,
//   the 32-byte DDS_PIXELFORMAT (dwSize 32, dwFlags DDPF_FOURCC, dwFourCC,
//   and five words unused with a FourCC), dwCaps, dwCaps2, dwCaps3,
//   dwCaps4, one reserved word: 128 bytes in all, little-endian;
// - FourCC 113 (D3DFMT_A16B16G16R16F) and 116 (D3DFMT_A32B32G32R32F): four
//   channels per texel, red first in memory;
// - the data: for each face (+X, -X, +Y, -Y, +Z, -Z for a cube, with
//   dwCaps2 DDSCAPS2_CUBEMAP and every face bit), its levels from the
//   largest down, each level's rows top first and back to back.
const { encodeTexels } = require('./ktx2');

const MAGIC = 0x20534444;
const HEADER_BYTES = 128;
const DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8;
const DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000;
const DDPF_FOURCC = 0x4;
const DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
const DDSCAPS2_CUBEMAP_ALL_FACES = 0xfe00; // DDSCAPS2_CUBEMAP and the six face bits

// The texel formats, by the names of the bake's options.
const FORMATS = {
  rgba16f: { fourCC: 113, texelBytes: 8 },
  rgba32f: { fourCC: 116, texelBytes: 16 },
};

// A DDS file of `format` ('rgba16f' or 'rgba32f'). `levels[k]` holds level
// k (width and height max(1, size >> k)) as RGB floats, for a cube its six
// faces back to back in the order above; alpha is written as 1. Returns the
// file as a Buffer.
function encodeDds({ format, width, height, faceCount = 1, levels }) {
  const f = FORMATS[format];
  if (!f) throw new Error(`DDS texel format must be ${Object.keys(FORMATS).join(' or ')} (got ${JSON.stringify(format)})`);
  if (faceCount !== 1 && faceCount !== 6) throw new Error(`a DDS file holds 1 face or 6 (got ${faceCount})`);
  const sizes = levels.map((_, k) => [Math.max(1, width >> k), Math.max(1, height >> k)]);
  levels.forEach((data, k) => {
    const want = faceCount * sizes[k][0] * sizes[k][1] * 3;
    if (data.length !== want) throw new Error(`DDS level ${k} has ${data.length} floats; ${faceCount} x ${sizes[k][0]} x ${sizes[k][1]} RGB texels need ${want}`);
  });
  const faceBytes = sizes.reduce((s, [w, h]) => s + w * h * f.texelBytes, 0);
  const out = Buffer.alloc(HEADER_BYTES + faceCount * faceBytes);
  const mipmapped = levels.length > 1;
  const words = [
    MAGIC, 124,
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT,
    height, width, width * f.texelBytes, 0, levels.length,
    ...new Array(11).fill(0),
    32, DDPF_FOURCC, f.fourCC, 0, 0, 0, 0, 0,
    DDSCAPS_TEXTURE | (mipmapped || faceCount === 6 ? DDSCAPS_COMPLEX : 0) | (mipmapped ? DDSCAPS_MIPMAP : 0),
    faceCount === 6 ? DDSCAPS2_CUBEMAP_ALL_FACES : 0, 0, 0, 0,
  ];
  words.forEach((w, i) => out.writeUInt32LE(w, 4 * i));
  let at = HEADER_BYTES;
  for (let face = 0; face < faceCount; ++face) {
    levels.forEach((data, k) => {
      const count = sizes[k][0] * sizes[k][1];
      const bytes = encodeTexels(format, data.subarray(face * count * 3, (face + 1) * count * 3), 3, count);
      out.set(bytes, at);
      at += bytes.length;
    });
  }
  return out;
}

module.exports = { FORMATS, encodeDds, HEADER_BYTES };
