'use strict';
// KTX2 files in the conventions Vulkan, WebGPU and glTF tools share
// (--target khronos, which --format ktx2 means): specular.ktx2, the
// prefiltered chain as one cube map; irradiance.ktx2, a one-level cube of
// E/pi; and the split-sum table as brdf_lut.ktx2 and brdf_lut.png.
//
// The cube chain has the levels of the equirectangular chain: level k is
// prefiltered at roughness k / (L - 1), its faces max(1, N >> k) texels
// across for a level-0 face size N (by default the base image's height / 2,
// so that a face texel covers about the angle of an image texel; with the
// default chain, down to 8 rows, the last face is 4 x 4). Faces are in the
// bake's own frame, in the orientation KTX2 prescribes for cube maps.
const { BakeError } = require('../errors');
const ktx2 = require('../containers/ktx2');
const { tablePng } = require('../containers/png');
const { SEED_MAX_FACE } = require('./pipeline');

const IRRADIANCE_FACE = 32;
const BRDF_SIZE = 256;
const MAX_FACE = 16384;
const ORIENTATION = 'cube map, faces +X, -X, +Y, -Y, +Z, -Z, each with its rows top first as a cube-map upload ' +
  'takes them (the KTX2 and OpenGL / Vulkan / WebGPU convention), in the image frame: y up, ' +
  'sample with the world direction itself';

const nearestPowerOfTwo = (n) => 2 ** Math.max(0, Math.round(Math.log2(n)));
const FACE_RULE = `a whole number from 1 to ${MAX_FACE}`;

// Face size and levels of specular.ktx2, checked before anything is baked.
// `plan` is the bake's plan (lib/plan.js); throws a usage BakeError.
function plan(chain, job) {
  const count = chain.levels.length;
  let faceSize = job.faceSize || Math.max(1, Math.floor(chain.base.height / 2));
  let adjusted = null;
  if (job.kernels === 'seed') {
    const seedSize = Math.min(SEED_MAX_FACE, nearestPowerOfTwo(faceSize));
    if (seedSize !== faceSize) adjusted = { from: faceSize, reason: `getCubmap renders faces of a power of two up to ${SEED_MAX_FACE}` };
    faceSize = seedSize;
  }
  const possible = Math.floor(Math.log2(faceSize)) + 1;
  if (count > possible) {
    throw new BakeError('usage', `a ${faceSize} x ${faceSize} cube face has ${possible} mip level${possible > 1 ? 's' : ''}, ` +
      `the chain has ${count}: choose a larger --face-size or fewer --levels`);
  }
  return {
    format: job.texelFormat,
    faceSize,
    adjusted,
    levels: chain.levels.map((l) => ({ level: l.level, faceSize: Math.max(1, faceSize >> l.level), roughness: l.roughness })),
  };
}

async function bake({ ask, plan: p, step, writeFile, note, writer }) {
  const f = ktx2.FORMATS[p.format];
  if (p.adjusted) note(`specular.ktx2: face size ${p.faceSize}, not ${p.adjusted.from}: ${p.adjusted.reason}`);
  const last = p.levels[p.levels.length - 1];

  await step('ktx2-specular', `specular.ktx2  ${p.levels.length} levels  faces ${p.faceSize} ... ${last.faceSize}`, async () => {
    // Each level is encoded as soon as it is made, so that only one level
    // of floats is held at a time.
    const cube = ask.specularCube(p.levels);
    const levels = [];
    for await (const l of cube) levels.push(ktx2.encodeTexels(p.format, l.data, 3, 6 * l.faceSize * l.faceSize));
    const bytes = await ktx2.encodeKtx2({ format: p.format, width: p.faceSize, height: p.faceSize, faceCount: 6, levels, writer });
    await writeFile('specular.ktx2', bytes, {
      kind: 'specular-cube', format: p.format, vkFormat: f.vkFormat, faceSize: p.faceSize,
      levels: p.levels.length, faceSizes: p.levels.map((l) => l.faceSize), roughness: p.levels.map((l) => l.roughness),
      lod: 'level = roughness * (levels - 1)',
      chain: 'level k at roughness k / (L - 1) with faces max(1, faceSize >> k); L is the equirectangular chain\'s ' +
        '(--levels, by default down to the level 8 rows high)',
      unit: 'radiance', orientation: ORIENTATION, source: cube.source,
    });
  });

  await step('ktx2-irradiance', `irradiance.ktx2  faces ${IRRADIANCE_FACE}`, async () => {
    const { data, source } = await ask.irradianceCube(IRRADIANCE_FACE);
    const bytes = await ktx2.encodeKtx2({ format: p.format, width: IRRADIANCE_FACE, height: IRRADIANCE_FACE, faceCount: 6, levels: [data], writer });
    await writeFile('irradiance.ktx2', bytes, {
      kind: 'irradiance-cube', format: p.format, vkFormat: f.vkFormat, faceSize: IRRADIANCE_FACE, levels: 1,
      unit: 'E/pi: cosine-weighted mean radiance (a Lambertian surface of albedo a shows a times this)', orientation: ORIENTATION,
      source,
    });
  });

  // The table does not depend on the panorama: the same whichever kernels
  // made the cubes.
  await step('brdf', `brdf_lut  ${BRDF_SIZE} x ${BRDF_SIZE}`, async () => {
    const table = await ask.brdfTable(BRDF_SIZE);
    const entry = {
      kind: 'brdf', width: table.size, height: table.size,
      layout: 'x (column j) = NdotV (j + 1/2) / size, y (row i, row 0 first) = roughness (i + 1/2) / size; ' +
        'red = A, green = B: specular = prefiltered * (F0 * A + B)',
      model: 'GGX split sum, height-correlated Smith visibility',
      unit: 'dimensionless: the scale and bias of F0',
    };
    await writeFile('brdf_lut.ktx2', await ktx2.encodeKtx2({
      format: 'rg16f', width: table.size, height: table.size, components: 2, levels: [table.data], writer,
    }), { ...entry, format: 'rg16f', vkFormat: ktx2.FORMATS.rg16f.vkFormat });
    await writeFile('brdf_lut.png', tablePng(table), { ...entry, format: 'png, 16-bit RGB, blue 0' });
  });
}

module.exports = {
  name: 'khronos',
  engine: 'Vulkan, WebGPU, WebGL 2 and glTF tools: KTX2 cube maps at level = roughness * (levels - 1); ' +
    'three.js through lib/viewer/ktx2-three.mjs in a shader of your own',
  formats: ['ktx2'],
  texelFormats: ['rgba16f', 'rgba32f', 'e5b9g9r9'],
  faceSize: {
    rule: FACE_RULE,
    check: (n) => (n >= 1 && n <= MAX_FACE ? null : FACE_RULE),
  },
  kernels: ['texel-centre', 'seed'],
  chain: 'preview',
  accepts: ['levels', 'resample', 'irradiance', 'render'],
  refusals: {
    cube: 'cube writes face images; with format "ktx2" the cube map is specular.ktx2 (its face size: faceSize)',
  },
  plan,
  bake,
  IRRADIANCE_FACE,
  BRDF_SIZE,
};
