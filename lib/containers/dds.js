'use strict';
// The DDS container for float textures: a 2D image or a cube map, each
// with its mip chain, of RGBA half or single floats, under the legacy
// header with a FourCC (no DX10 extension), the form engines' own DDS
// readers take for float data.
//
// Layout, from the DirectDraw Surface file format as its header structures
// define it (DDS_HEADER, DDS_PIXELFORMAT):
// - the magic "DDS " (0x20534444), then the 124-byte DDS_HEADER: dwSize
//   124, dwFlags (CAPS | HEIGHT | WIDTH | PITCH | PIXELFORMAT |
//   MIPMAPCOUNT), dwHeight, dwWidth, dwPitchOrLinearSize (bytes of a row of
//   level 0, with DDSD_PITCH), dwDepth 0, dwMipMapCount, 11 reserved words,
//   the 32-byte DDS_PIXELFORMAT (dwSize 32, dwFlags DDPF_FOURCC, dwFourCC,
//   and five words unused with a FourCC), dwCaps (DDSCAPS_TEXTURE, with
//   COMPLEX | MIPMAP when there are several levels or faces), dwCaps2
//   (CUBEMAP and the six face bits for a cube, else 0), dwCaps3, dwCaps4,
//   one reserved word: 128 bytes in all, little-endian;
// - FourCC 113 (D3DFMT_A16B16G16R16F) and 116 (D3DFMT_A32B32G32R32F): four
//   channels per texel, red first in memory;
// - then the texels: a 2D image's levels from the largest, a cube's faces
//   in the order +X, -X, +Y, -Y, +Z, -Z, each with all its levels from the
//   largest; each level's rows top first and back to back.
// The texels are those of the KTX2 writer's encodings (lib/containers/ktx2.js:
// half floats round to nearest, clamped to +-65504, NaN written as 0),
// alpha 1.
const { encodeTexels } = require('./ktx2');

const MAGIC = 0x20534444; // "DDS "
const HEADER_BYTES = 128; // the magic and DDS_HEADER
const DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8;
const DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000;
const DDPF_FOURCC = 0x4;
const DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
const DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALL_FACES = 0xfc00;

// The texel formats, by the names of the bake's options.
const FORMATS = {
  rgba16f: { fourCC: 113, texelBytes: 8 },
  rgba32f: { fourCC: 116, texelBytes: 16 },
};

function formatOf(format) {
  const f = FORMATS[format];
  if (!f) throw new Error(`DDS texel format must be ${Object.keys(FORMATS).join(' or ')} (got ${JSON.stringify(format)})`);
  return f;
}

// The header and the texels of `faces` (1 or 6) images of width x height
// at level 0, with `levels[k]` holding level k (max(1, width >> k) x
// max(1, height >> k) texels a face) as RGB floats, the faces back to back.
function encode(format, width, height, faces, levels) {
  const f = formatOf(format);
  if (!levels.length) throw new Error('a DDS file needs at least one level');
  const size = (k) => [Math.max(1, width >> k), Math.max(1, height >> k)];
  const encoded = levels.map((data, k) => {
    const [w, h] = size(k);
    const texels = faces * w * h;
    if (data.length !== 3 * texels) {
      throw new Error(`level ${k} of a ${width} x ${height} DDS ${faces === 6 ? 'cube' : 'image'} needs ${3 * texels} floats, not ${data.length}`);
    }
    return encodeTexels(format, data, 3, texels);
  });
  const total = encoded.reduce((s, bytes) => s + bytes.byteLength, 0);
  const out = Buffer.alloc(HEADER_BYTES + total);
  const complex = faces > 1 || levels.length > 1;
  const words = [
    MAGIC, 124,
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT,
    height, width, width * f.texelBytes, 0, levels.length,
    ...new Array(11).fill(0),
    32, DDPF_FOURCC, f.fourCC, 0, 0, 0, 0, 0,
    DDSCAPS_TEXTURE | (complex ? DDSCAPS_COMPLEX : 0) | (levels.length > 1 ? DDSCAPS_MIPMAP : 0),
    faces === 6 ? DDSCAPS2_CUBEMAP | DDSCAPS2_ALL_FACES : 0, 0, 0, 0,
  ];
  words.forEach((w, i) => out.writeUInt32LE(w >>> 0, 4 * i));
  let at = HEADER_BYTES;
  for (let face = 0; face < faces; ++face) {
    encoded.forEach((bytes, k) => {
      const [w, h] = size(k);
      const n = w * h * f.texelBytes;
      out.set(bytes.subarray(face * n, (face + 1) * n), at);
      at += n;
    });
  }
  return out;
}

// A 2D DDS file of `format` ('rgba16f' or 'rgba32f') holding a width x
// height image of RGB floats (`pixels`, row 0 first), and optionally its
// smaller levels (`mips[k]` level k + 1, max(1, width >> (k + 1)) x
// max(1, height >> (k + 1))). Returns a Buffer.
function encodeDds({ format, width, height, pixels, mips = [] }) {
  return encode(format, width, height, 1, [pixels, ...mips]);
}

// A DDS cube map as a Buffer. `levels[k]` holds level k (faces of
// max(1, faceSize >> k) texels across) as RGB floats, the six faces back to
// back in the order above, each face's rows top first.
function encodeDdsCube({ format, faceSize, levels }) {
  return encode(format, faceSize, faceSize, 6, levels);
}

module.exports = { FORMATS, encodeDds, encodeDdsCube };
