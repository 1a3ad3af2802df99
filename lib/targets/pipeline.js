'use strict';
// What a bake target asks of the bake, and how the bake answers. A target
// (lib/targets/<name>.js) holds an engine's conventions: the roughness and
// size of each level, the engine's frame (lib/targets/frame.js) and its
// containers. Its bake() receives `ask`, whose methods compute the lighting
// with the lighting module's kernels (lib/lighting.js), turn it into the
// engine's frame, and hand it back for the target's writers:
//
//   ask.specularCube(levels, { frame })   levels [{ roughness, faceSize }];
//                                         async iterable of { ...level, data }
//   ask.specularImage({ roughness, width, height }, { frame, show })   show: false
//                                         leaves a cube or image out of the preview
//   ask.irradianceCube(faceSize, { frame }), ask.irradianceImage({ width, height }, { frame })
//   ask.backgroundCube(faceSize, { frame })   the base image's radiance on cube faces
//   ask.sphericalHarmonics({ frame })     three's order and normalisation, radiance
//                                         coefficients and their E / pi convolution
//   ask.brdfTable(size)                   the split-sum table (no frame)
//   ask.base                              the base image { width, height, pixels }
//
// Cubes are six faces in GL order +X, -X, +Y, -Y, +Z, -Z, rows top first as
// a cube-map upload takes them, RGB floats; images are equirectangular at
// texel centres, row 0 at +Y. Every result says in `source` how it was
// made, for the manifest. With --kernels seed (the targets that allow it)
// the cubes are the six functions' equirectangular chain rendered per face
// with getCubmap.
// The lighting module on first use: the bake's own process reads this file
// (through the targets' option checks) where no native module need be loaded.
const lighting = () => require('../lighting');
const { toGlFace } = require('../images');
const { drawnPanel } = require('../preview');
const frames = require('./frame');

// getCubmap renders faces of 8 to 1024 texels, a power of two.
const SEED_MIN_FACE = 8;
const SEED_MAX_FACE = 1024;
const GETCUBMAP_DIR = [0, 2, 4, 5, 1, 3]; // getCubmap dir of +X, -X, +Y, -Y, +Z, -Z
const PANEL_WIDTH = 320;

// Mean of each f x f block of a face (RGB floats, n x n).
function reduceFace(pixels, n, f) {
  const m = n / f;
  const out = new Float32Array(m * m * 3);
  const w = 1 / (f * f);
  for (let i = 0; i < n; ++i) {
    for (let j = 0; j < n; ++j) {
      const to = 3 * (Math.floor(i / f) * m + Math.floor(j / f));
      const from = 3 * (i * n + j);
      for (let c = 0; c < 3; ++c) out[to + c] += pixels[from + c] * w;
    }
  }
  return out;
}

// The six faces of an equirectangular image by getCubmap, reoriented for a
// cube-map upload (and averaged down below getCubmap's smallest face).
function seedFaces(ibl, img, faceSize) {
  const render = Math.min(SEED_MAX_FACE, Math.max(SEED_MIN_FACE, faceSize));
  const data = new Float32Array(6 * faceSize * faceSize * 3);
  GETCUBMAP_DIR.forEach((dir, face) => {
    let pixels = new Float32Array(render * render * 3);
    ibl.getCubmap(img.pixels, img.width, img.height, dir, pixels);
    pixels = toGlFace(pixels, render, dir);
    if (render > faceSize) pixels = reduceFace(pixels, render, render / faceSize);
    data.set(pixels, face * faceSize * faceSize * 3);
  });
  return data;
}

// An equirectangular picture of a cube (nearest face texels, texel-centre
// directions), for a panel of the preview: at most a panel wide, and no
// wider than four faces, so small levels show their texels.
function cubePicture(data, n) {
  const width = Math.min(PANEL_WIDTH, 4 * n), height = Math.max(1, width / 2);
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < height; ++i) {
    const theta = ((i + 0.5) * Math.PI) / height;
    for (let j = 0; j < width; ++j) {
      const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
      const x = Math.cos(phi) * Math.sin(theta), y = Math.cos(theta), z = Math.sin(phi) * Math.sin(theta);
      const ax = Math.abs(x), ay = Math.abs(y), az = Math.abs(z);
      let face, sc, tc, ma;
      if (ax >= ay && ax >= az) [face, sc, tc, ma] = x > 0 ? [0, -z, -y, ax] : [1, z, -y, ax];
      else if (ay >= az) [face, sc, tc, ma] = y > 0 ? [2, x, z, ay] : [3, x, -z, ay];
      else [face, sc, tc, ma] = z > 0 ? [4, x, -y, az] : [5, -x, -y, az];
      const col = Math.min(n - 1, Math.floor(((sc / ma + 1) / 2) * n));
      const row = Math.min(n - 1, Math.floor(((tc / ma + 1) / 2) * n));
      const from = 3 * ((face * n + row) * n + col);
      pixels.set(data.subarray(from, from + 3), 3 * (i * width + j));
    }
  }
  return { width, height, pixels };
}

// ctx: { ibl, job, base (the base image in the module's storage), chain
// (the equirectangular specular levels and irradiance image the bake made,
// or null), progress(fraction) of the running step, panels (an array the
// asked cubes are drawn into for the preview, or null), exposure }.
function makeAsk(ctx) {
  const { ibl, job, base } = ctx;
  const image = { width: base.width, height: base.height, data: base.pixels };
  const seed = job.kernels === 'seed';
  const progress = (fraction) => ctx.progress && ctx.progress(fraction);
  const show = (title, detail, data, n) => {
    if (ctx.panels) ctx.panels.push({ title, detail, drawn: drawnPanel(cubePicture(data, n), ctx.exposure || 0) });
  };
  const needChain = (what) => {
    if (!ctx.chain) throw new Error(`${what} with the seed kernels needs the bake's equirectangular chain`);
    return ctx.chain;
  };

  function specularCube(levels, { frame = frames.IDENTITY, show: shown = true } = {}) {
    const total = levels.reduce((s, l) => s + l.faceSize * l.faceSize, 0);
    return {
      source: seed
        ? 'getCubmap faces of the equirectangular levels (nextlevel + prefilter), reoriented for a cube-map upload'
        : 'lighting.specularCube of the base image at each level\'s roughness',
      async* [Symbol.asyncIterator]() {
        let done = 0;
        for (const level of levels) {
          const n = level.faceSize;
          const share = (n * n) / total;
          let data;
          if (seed) {
            data = seedFaces(ibl, needChain('a specular cube').specular[level.level], n);
          } else {
            data = (await lighting().specularCube(image, {
              roughness: level.roughness, faceSize: n, onProgress: (f) => progress(done + f * share),
            })).data;
          }
          done += share;
          progress(done);
          if (shown) show(`level ${level.level}  roughness ${level.roughness.toFixed(2)}`, `cube ${n} x ${n}`, data, n);
          yield { ...level, data: frames.orientCube(data, n, frame) };
        }
      },
    };
  }

  async function irradianceCube(faceSize, { frame = frames.IDENTITY } = {}) {
    const data = seed
      ? seedFaces(ibl, needChain('an irradiance cube').irradiance, faceSize)
      : (await lighting().irradianceCube(image, { faceSize, onProgress: progress })).data;
    return {
      faceSize,
      data: frames.orientCube(data, faceSize, frame),
      source: seed ? 'getCubmap faces of the prefilterDiff image' : 'lighting.irradianceCube of the base image',
    };
  }

  async function backgroundCube(faceSize, { frame = frames.IDENTITY } = {}) {
    const { data } = await lighting().cubeFaces(image, { faceSize, onProgress: progress });
    return { faceSize, data: frames.orientCube(data, faceSize, frame), source: 'lighting.cubeFaces of the base image' };
  }

  async function specularImage({ roughness, width, height }, { frame = frames.IDENTITY, show: shown = true } = {}) {
    const out = await lighting().specular(image, { roughness, width, height, onProgress: progress });
    if (shown && ctx.panels) {
      ctx.panels.push({ title: `roughness ${roughness.toFixed(2)}`, detail: `specular ${width} x ${height}`,
        drawn: drawnPanel({ width, height, pixels: out.data }, ctx.exposure || 0) });
    }
    const oriented = frames.orientImage({ width, height, pixels: out.data }, frame);
    return { ...oriented, roughness, source: 'lighting.specular of the base image' };
  }

  async function irradianceImage({ width, height }, { frame = frames.IDENTITY } = {}) {
    const out = await lighting().irradiance(image, { width, height, onProgress: progress });
    return { ...frames.orientImage({ width, height, pixels: out.data }, frame), source: 'lighting.irradiance of the base image' };
  }

  async function sphericalHarmonics({ frame = frames.IDENTITY } = {}) {
    const sh = await lighting().sphericalHarmonics(image, { onProgress: progress });
    return {
      coefficients: frames.orientHarmonics(sh.coefficients, frame),
      irradianceCoefficients: frames.orientHarmonics(sh.irradianceCoefficients, frame),
      source: 'lighting.sphericalHarmonics of the base image',
    };
  }

  async function brdfTable(size) {
    return { ...(await lighting().brdfTable({ size, onProgress: progress })), source: 'lighting.brdfTable' };
  }

  return {
    base: { width: base.width, height: base.height, pixels: base.pixels },
    kernels: seed ? 'seed' : 'texel-centre',
    specularCube, specularImage, irradianceCube, irradianceImage, backgroundCube, sphericalHarmonics, brdfTable,
  };
}

module.exports = { makeAsk, cubePicture, seedFaces, reduceFace, SEED_MIN_FACE, SEED_MAX_FACE };
