'use strict';
// PlayCanvas (2.x): the environment atlas, one square 2D texture that
// scene.envAtlas takes, laid out as PlayCanvas's own
// EnvLighting.generateAtlas lays it out, as envAtlas.png (RGBP, as
// PlayCanvas's tools store atlases) or envAtlas.dds (RGBA half or single
// floats, which its DDS loader reads).
//
// PlayCanvas's conventions, read from its build (playcanvas.mjs):
// - the atlas is 512 s texels square. generateAtlas fills rectangles
//   (x, y, w, h) counted from the first row of the texture's data, each
//   with a border of s texels: the equirectangular image of
//   (w - 2s) x (h - 2s) texels inside it, the border carrying its
//   projection on (reprojectTexture with seamPixels s and uvMod), so that
//   the shader's lookup, mapUv with seamSize 1 / 512 of the atlas, reads
//   the inner image at u, v in [0, 1] and filters into the border;
// - the sharp image and its mips k = 0 ... 5 at x = y = 512 s (1 - 2^-k),
//   512 s / 2^k by 256 s / 2^k (the shader's mapShinyUv); GGX levels
//   i = 1 ... 6 at x = 0, y = 512 s (1 - 2^-i), 512 s / 2^i by 256 s / 2^i
//   (mapRoughnessUv), level i prefiltered with specular power
//   max(1, 2048 >> 2i), which its GGX sampler turns into roughness
//   1 - log2(power) / 11 with alpha = roughness^2: 2i / 11 for i = 1 ... 5,
//   and 1 for i = 6; the Lambert ambient at (128 s, 384 s), 64 s x 32 s,
//   the mean of cosine-distributed samples: E / pi;
// - materials read level 5 (1 - gloss) (level 0: the sharp mips, picked by
//   the screen-space footprint), the ambient region as the diffuse light
//   itself, and the sky, without a cube map, from mapRoughnessUv(level
//   skyboxMip);
// - an image's u, v are atan(x, z) / 2 pi + 1/2 and acos(y) / pi of the
//   direction it is looked up along with x negated (toSphericalUv after
//   * vec3(-1, 1, 1)), and generateAtlas writes each texel with the same
//   mapping back (getDirectionEquirect): the atlas keeps the columns of the
//   panorama it was made from, so that the bake's equirectangular images,
//   at the same texel centres, go in unturned. PlayCanvas's world sees the
//   panorama's middle column along +Z, as it does with its own atlas.
// - the border's rows beyond a pole look along the direction across the
//   pole (elevations past 90 degrees), the same row at the opposite
//   azimuth; its columns wrap.
const { rgbpPng } = require('../containers/png');
const { encodeDds, FORMATS: DDS_FORMATS } = require('../containers/dds');

const BASE = 512;
const SHARP_LEVELS = 6; // calcLevels(256) - calcLevels(4)
const GGX_LEVELS = 6;
const SIZES = [512, 1024, 2048];
const SIZE_RULE = '512, 1024 or 2048 (512 s for s = 1, 2 or 4)';
const ORIENTATION = 'the atlas\'s rows top first (row 0 of the file is the first row of the texture\'s data), each region an ' +
  'equirectangular image in the panorama\'s own columns (PlayCanvas looks it up at u = atan(-x, z) / 2 pi + 1/2, so its ' +
  'world sees the panorama\'s middle along +Z, as with its own EnvLighting.generateAtlas), row 0 at +Y, with a border ' +
  'of s texels continuing it (columns wrapped, rows past a pole from across it)';

// PlayCanvas's GGX roughness of atlas level i (1 ... 6).
function ggxRoughness(i) {
  return 1 - Math.log2(Math.max(1, 2048 >> (2 * i))) / 11;
}

// The regions of a size x size atlas: { kind, level, x, y, width, height,
// roughness } with the rectangle's outer size; the image inside is two
// border widths smaller.
function layout(size) {
  const s = size / BASE;
  const regions = [];
  for (let k = 0; k < SHARP_LEVELS; ++k) {
    const at = size - size / 2 ** k;
    regions.push({ kind: 'sharp', level: k, x: at, y: at, width: size / 2 ** k, height: size / 2 ** (k + 1), roughness: 0 });
  }
  for (let i = 1; i <= GGX_LEVELS; ++i) {
    regions.push({ kind: 'ggx', level: i, x: 0, y: size - size / 2 ** i, width: size / 2 ** i, height: size / 2 ** (i + 1), roughness: ggxRoughness(i) });
  }
  regions.push({ kind: 'ambient', level: null, x: 128 * s, y: 384 * s, width: 64 * s, height: 32 * s, roughness: null });
  return { size, border: s, regions };
}

function plan(chain, job) {
  const size = job.faceSize || BASE;
  const texelFormat = job.texelFormat;
  return { format: job.format, texelFormat, ...layout(size) };
}

// Writes the inner image { width, height, pixels } of a region into the
// atlas (RGB floats, size x size) with its border: columns wrap, and a row
// past a pole is the row as far on the other side of it, turned half way
// round (the images' widths are even).
function place(atlas, size, region, border, image) {
  const { width: w, height: h, pixels } = image;
  for (let r = 0; r < region.height; ++r) {
    let i = r - border, turn = 0;
    if (i < 0) { i = -1 - i; turn = w / 2; } else if (i >= h) { i = 2 * h - 1 - i; turn = w / 2; }
    for (let c = 0; c < region.width; ++c) {
      const j = (((c - border + turn) % w) + w) % w;
      const from = 3 * (i * w + j), to = 3 * ((region.y + r) * size + region.x + c);
      atlas[to] = pixels[from]; atlas[to + 1] = pixels[from + 1]; atlas[to + 2] = pixels[from + 2];
    }
  }
}

async function bake({ ask, plan: p, step, writeFile }) {
  const { size, border } = p;
  const name = p.format === 'png' ? 'envAtlas.png' : 'envAtlas.dds';
  await step('playcanvas-atlas', `${name}  ${size} x ${size}  ${SHARP_LEVELS} sharp and ${GGX_LEVELS} GGX levels, ambient`, async () => {
    const atlas = new Float32Array(size * size * 3);
    for (const region of p.regions) {
      const inner = { width: region.width - 2 * border, height: region.height - 2 * border };
      const image = region.kind === 'ambient'
        ? await ask.irradianceImage(inner)
        : await ask.specularImage({ roughness: region.roughness, ...inner }, { show: region.kind === 'ggx' || region.level === 0 });
      place(atlas, size, region, border, image);
    }
    const bytes = p.format === 'png'
      ? rgbpPng({ width: size, height: size, pixels: atlas })
      : encodeDds({ format: p.texelFormat, width: size, height: size, pixels: atlas });
    await writeFile(name, bytes, {
      kind: 'environment-atlas', format: p.format === 'png' ? 'png, RGBA 8-bit, RGBP' : `dds, ${p.texelFormat}`,
      texelFormat: p.texelFormat, width: size, height: size,
      encoding: p.format === 'png'
        ? 'RGBP: radiance = (rgb * (8 - 7 a))^2 with rgb and a in 0 ... 1 (PlayCanvas texture type "rgbp")'
        : 'linear floats',
      regions: p.regions.map((r) => ({
        kind: r.kind, level: r.level, x: r.x, y: r.y, width: r.width, height: r.height,
        image: `${r.width - 2 * border} x ${r.height - 2 * border}`,
        ...(r.kind === 'ggx' ? { roughness: r.roughness } : {}),
        unit: r.kind === 'ambient' ? 'E/pi: cosine-weighted mean radiance, the diffuse light PlayCanvas takes' : 'radiance',
      })),
      border,
      lod: 'PlayCanvas reads GGX level 5 (1 - gloss) (level i at roughness 2i / 11, level 6 at 1; alpha = roughness^2); ' +
        'level 0 is the sharp image and its mips',
      unit: 'radiance (the ambient region E/pi)', orientation: ORIENTATION,
      source: 'lighting.specular of the base image at each level\'s roughness and size (the sharp levels: roughness 0, ' +
        'the base image resampled with solid-angle weights); lighting.irradiance for the ambient',
      load: 'app.scene.envAtlas = texture (a texture asset of envAtlas.png with data { type: \'rgbp\', mipmaps: false }, or of envAtlas.dds)',
    });
  });
}

module.exports = {
  name: 'playcanvas',
  engine: 'PlayCanvas (2.x): scene.envAtlas, the environment atlas its EnvLighting.generateAtlas makes',
  formats: ['png', 'dds'],
  texelFormats: { png: ['rgbp'], dds: Object.keys(DDS_FORMATS) },
  faceSize: {
    rule: SIZE_RULE,
    check: (n) => (SIZES.includes(n) ? null : SIZE_RULE),
  },
  kernels: ['texel-centre'],
  chain: false,
  accepts: [],
  refusals: {
    levels: 'levels does not apply to target "playcanvas": its atlas holds PlayCanvas\'s own levels',
    render: 'render draws the equirectangular and khronos bakes; a "playcanvas" bake is shown by PlayCanvas itself (docs/playcanvas.md)',
  },
  plan,
  bake,
  layout,
  ggxRoughness,
};
