'use strict';
// The KTX2 files of a bake (--format ktx2): specular.ktx2, the prefiltered
// chain as one cube map; irradiance.ktx2, a one-level cube of E/pi; and,
// when the module computes it, the split-sum table as brdf_lut.ktx2 and
// brdf_lut.png.
//
// The cube chain has the levels of the equirectangular chain: level k is
// prefiltered at roughness k / (L - 1), its faces max(1, N >> k) texels
// across for a level-0 face size N (by default the base image's height / 2,
// so that a face texel covers about the angle of an image texel; with the
// default chain, down to 8 rows, the last face is 4 x 4).
//
// Face sources: the texel-centre kernels (lighting.specularCube,
// lighting.irradianceCube) unless the job asks for the seed kernels; then
// the six original functions: the
// equirectangular levels already made with nextlevel + prefilter, rendered
// per face with getCubmap and reoriented for a cube-map upload.
const { PNG } = require('pngjs');
const { BakeError } = require('./errors');
const { FORMATS, encodeKtx2, encodeTexels } = require('./ktx2');
const { toGlFace } = require('./images');

const IRRADIANCE_FACE = 32;
const BRDF_SIZE = 256;
const ORIENTATION = 'cube map, faces +X, -X, +Y, -Y, +Z, -Z, each with its rows top first as a cube-map upload ' +
  'takes them (the KTX2 and OpenGL / Vulkan / WebGPU convention), in the image frame: y up, ' +
  'sample with the world direction itself';

// getCubmap renders faces of 8 to 1024 texels, a power of two.
const SEED_MIN_FACE = 8;
const SEED_MAX_FACE = 1024;

// The texel-centre cube kernels, unless the job asks for the six functions.
function lightingKernels(ibl, job) {
  return job && job.kernels === 'seed' ? null : ibl.lighting;
}

const nearestPowerOfTwo = (n) => 2 ** Math.max(0, Math.round(Math.log2(n)));

// Face size and levels of specular.ktx2, checked before anything is baked.
// `plan` is the bake's plan (lib/plan.js); throws a usage BakeError.
function planKtx2(plan, job, ibl) {
  const lighting = lightingKernels(ibl, job);
  const count = plan.levels.length;
  let faceSize = job.ktx2Size || Math.max(1, Math.floor(plan.base.height / 2));
  let adjusted = null;
  if (!lighting) {
    const seedSize = Math.min(SEED_MAX_FACE, nearestPowerOfTwo(faceSize));
    if (seedSize !== faceSize) adjusted = { from: faceSize, reason: `getCubmap renders faces of a power of two up to ${SEED_MAX_FACE}` };
    faceSize = seedSize;
  }
  const possible = Math.floor(Math.log2(faceSize)) + 1;
  if (count > possible) {
    throw new BakeError('usage', `a ${faceSize} x ${faceSize} cube face has ${possible} mip level${possible > 1 ? 's' : ''}, ` +
      `the chain has ${count}: choose a larger --ktx2-size or fewer --levels`);
  }
  return {
    format: job.ktx2Format,
    faceSize,
    adjusted,
    kernels: lighting ? 'lighting' : 'seed',
    levels: plan.levels.map((l) => ({ level: l.level, faceSize: Math.max(1, faceSize >> l.level), roughness: l.roughness })),
  };
}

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

// The six faces (GL order +X, -X, +Y, -Y, +Z, -Z, each oriented for a
// cube-map upload) of an equirectangular image, by getCubmap.
const GETCUBMAP_DIR = [0, 2, 4, 5, 1, 3]; // getCubmap dir of +X, -X, +Y, -Y, +Z, -Z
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

// The six faces of one level of the specular cube (a Float32Array, GL
// order). `equirect` is the bake's equirectangular level of the same index,
// prefiltered at the same roughness (used by the seed path).
async function cubeLevel(ibl, base, ktx2, level, equirect) {
  const lighting = ktx2.kernels === 'lighting' ? ibl.lighting : null;
  if (lighting) {
    const image = { width: base.width, height: base.height, data: base.pixels };
    return (await lighting.specularCube(image, { roughness: level.roughness, faceSize: level.faceSize })).data;
  }
  return seedFaces(ibl, equirect, level.faceSize);
}

// The irradiance cube (E/pi), from the base image or, on the seed path,
// from the bake's prefilterDiff image.
async function irradianceFaces(ibl, base, ktx2, irradiance) {
  const lighting = ktx2.kernels === 'lighting' ? ibl.lighting : null;
  if (lighting) {
    return (await lighting.irradianceCube({ width: base.width, height: base.height, data: base.pixels }, { faceSize: IRRADIANCE_FACE })).data;
  }
  return seedFaces(ibl, irradiance, IRRADIANCE_FACE);
}

// A two-channel table (A, B per texel, row 0 first) as a 16-bit RGB PNG:
// red A, green B, blue 0, each round(65535 * clamp(v, 0, 1)).
function brdfPng(table) {
  const { size, data } = table;
  const words = new Uint16Array(size * size * 3); // own buffer: pngjs reads data.buffer from offset 0
  const unorm = (v) => Math.round(65535 * Math.min(1, Math.max(0, v > 0 ? v : 0)));
  for (let i = 0; i < size * size; ++i) {
    words[3 * i] = unorm(data[2 * i]);
    words[3 * i + 1] = unorm(data[2 * i + 1]);
  }
  const png = new PNG({ width: size, height: size, bitDepth: 16, colorType: 2, inputColorType: 2, inputHasAlpha: false });
  png.data = Buffer.from(words.buffer);
  return PNG.sync.write(png, { bitDepth: 16, colorType: 2, inputColorType: 2, inputHasAlpha: false });
}

// Writes the KTX2 files of a bake. `ctx` holds the engine's helpers
// (step, writeFile, note) and results (base, specular chain, irradiance).
async function writeKtx2Files({ ibl, job, base, ktx2, specular, irradiance, step, writeFile, note }) {
  const writer = `latlong-ibl ${job.version}`;
  const f = FORMATS[ktx2.format];
  const source = ktx2.kernels === 'lighting'
    ? 'lighting.specularCube of the base image at each level\'s roughness'
    : 'getCubmap faces of the equirectangular levels (nextlevel + prefilter), reoriented for a cube-map upload';
  if (ktx2.adjusted) note(`specular.ktx2: face size ${ktx2.faceSize}, not ${ktx2.adjusted.from}: ${ktx2.adjusted.reason}`);

  await step('ktx2-specular', `specular.ktx2  ${ktx2.levels.length} levels  faces ${ktx2.faceSize} ... ${ktx2.levels[ktx2.levels.length - 1].faceSize}`, 0, async () => {
    // Each level is encoded as soon as it is made, so that only one level
    // of floats is held at a time.
    const levels = [];
    for (const l of ktx2.levels) {
      const faces = await cubeLevel(ibl, base, ktx2, l, specular[l.level]);
      levels.push(encodeTexels(ktx2.format, faces, 3, 6 * l.faceSize * l.faceSize));
    }
    const bytes = await encodeKtx2({ format: ktx2.format, width: ktx2.faceSize, height: ktx2.faceSize, faceCount: 6, levels, writer });
    await writeFile('specular.ktx2', bytes, {
      kind: 'specular-cube', format: ktx2.format, vkFormat: f.vkFormat, faceSize: ktx2.faceSize,
      levels: ktx2.levels.length, faceSizes: ktx2.levels.map((l) => l.faceSize), roughness: ktx2.levels.map((l) => l.roughness),
      lod: 'level = roughness * (levels - 1)',
      chain: 'level k at roughness k / (L - 1) with faces max(1, faceSize >> k); L is the equirectangular chain\'s ' +
        '(--levels, by default down to the level 8 rows high)',
      unit: 'radiance', orientation: ORIENTATION, source,
    });
  });

  await step('ktx2-irradiance', `irradiance.ktx2  faces ${IRRADIANCE_FACE}`, 0, async () => {
    const faces = await irradianceFaces(ibl, base, ktx2, irradiance);
    const bytes = await encodeKtx2({ format: ktx2.format, width: IRRADIANCE_FACE, height: IRRADIANCE_FACE, faceCount: 6, levels: [faces], writer });
    await writeFile('irradiance.ktx2', bytes, {
      kind: 'irradiance-cube', format: ktx2.format, vkFormat: f.vkFormat, faceSize: IRRADIANCE_FACE, levels: 1,
      unit: 'E/pi: cosine-weighted mean radiance (a Lambertian surface of albedo a shows a times this)', orientation: ORIENTATION,
      source: ktx2.kernels === 'lighting' ? 'lighting.irradianceCube of the base image' : 'getCubmap faces of the prefilterDiff image',
    });
  });

  // The table does not depend on the panorama: the same whichever kernels
  // made the cubes.
  const { lighting } = ibl;
  await step('brdf', `brdf_lut  ${BRDF_SIZE} x ${BRDF_SIZE}`, 0, async () => {
    const table = await lighting.brdfTable({ size: BRDF_SIZE });
    const entry = {
      kind: 'brdf', width: table.size, height: table.size,
      layout: 'x (column j) = NdotV (j + 1/2) / size, y (row i, row 0 first) = roughness (i + 1/2) / size; ' +
        'red = A, green = B: specular = prefiltered * (F0 * A + B)',
      model: 'GGX split sum, height-correlated Smith visibility',
      unit: 'dimensionless: the scale and bias of F0',
    };
    await writeFile('brdf_lut.ktx2', await encodeKtx2({
      format: 'rg16f', width: table.size, height: table.size, components: 2, levels: [table.data], writer,
    }), { ...entry, format: 'rg16f', vkFormat: FORMATS.rg16f.vkFormat });
    await writeFile('brdf_lut.png', brdfPng(table), { ...entry, format: 'png, 16-bit RGB, blue 0' });
  });
}

module.exports = { planKtx2, cubeLevel, writeKtx2Files, brdfPng, reduceFace, IRRADIANCE_FACE, BRDF_SIZE };
