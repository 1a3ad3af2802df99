'use strict';
// The DDS container for float textures: one 2D level of RGBA half or
// single floats, under the legacy header with a FourCC (no DX10
// extension), the form engines' own DDS readers take for float data.
//
// Layout, from the DirectDraw Surface file format as its header structures
// define it (DDS_HEADER, DDS_PIXELFORMAT):
// - the magic "DDS " (0x20534444), then the 124-byte DDS_HEADER: dwSize
//   124, dwFlags, dwHeight, dwWidth, dwPitchOrLinearSize (bytes of a row
//   with DDSD_PITCH), dwDepth, dwMipMapCount, 11 reserved words, the
//   32-byte DDS_PIXELFORMAT (dwSize 32, dwFlags DDPF_FOURCC, dwFourCC, and
//   five words unused with a FourCC), dwCaps (DDSCAPS_TEXTURE), dwCaps2,
//   dwCaps3, dwCaps4, one reserved word: 128 bytes in all, little-endian;
// - FourCC 113 (D3DFMT_A16B16G16R16F) and 116 (D3DFMT_A32B32G32R32F): four
//   channels per texel, red first in memory;
// - the texels, rows top first and back to back.
const { encodeTexels } = require('./ktx2');

const MAGIC = 0x20534444;
const HEADER_BYTES = 128;
const DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8;
const DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000;
const DDPF_FOURCC = 0x4;
const DDSCAPS_TEXTURE = 0x1000;

// The texel formats, by the names of the bake's options.
const FORMATS = {
  rgba16f: { fourCC: 113, texelBytes: 8 },
  rgba32f: { fourCC: 116, texelBytes: 16 },
};

// A DDS file of `format` ('rgba16f' or 'rgba32f') holding a width x height
// image of RGB floats (`pixels`, row 0 first), alpha 1. Returns a Buffer.
function encodeDds({ format, width, height, pixels }) {
  const f = FORMATS[format];
  if (!f) throw new Error(`DDS texel format must be ${Object.keys(FORMATS).join(' or ')} (got ${JSON.stringify(format)})`);
  if (pixels.length !== width * height * 3) throw new Error(`a ${width} x ${height} DDS image needs ${width * height * 3} floats, not ${pixels.length}`);
  const out = Buffer.alloc(HEADER_BYTES + width * height * f.texelBytes);
  const words = [
    MAGIC, 124,
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT,
    height, width, width * f.texelBytes, 0, 1,
    ...new Array(11).fill(0),
    32, DDPF_FOURCC, f.fourCC, 0, 0, 0, 0, 0,
    DDSCAPS_TEXTURE, 0, 0, 0, 0,
  ];
  words.forEach((w, i) => out.writeUInt32LE(w, 4 * i));
  out.set(encodeTexels(format, pixels, 3, width * height), HEADER_BYTES);
  return out;
}

module.exports = { FORMATS, encodeDds };
