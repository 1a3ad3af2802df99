'use strict';
// Filament (1.53, its web build from npm and the native engine alike):
// ibl.ktx, the specular cube with its mip levels and the diffuse light as
// spherical harmonics in an `sh` key, for an IndirectLight; skybox.ktx,
// the sharp background cube, for a Skybox. Both are KTX 1.1 cube maps.
//
// Filament's conventions, read from its web build (filament.js and its
// typings) and checked in a browser (test/targets/filament.test.js):
// - createIblFromKtx1 takes a cube map with mips in R11F_G11F_B10F, RG16F
//   or RGB32F (it warns on any other format) and hands the cube to
//   IndirectLight.Builder().reflections(); the material reads level
//   lod = (L - 1) * r * (2 - r) for perceptual roughness r, L being the
//   texture's level count, so level k holds the GGX prefilter at roughness
//   1 - sqrt(1 - k / (L - 1));
// - the levels go down to faces of 16 x 16, as Filament's own prefilter
//   makes them: L = log2(N) - 3 for a level-0 face of N;
// - the `sh` key holds 9 x 3 numbers (coefficient k of red, green, blue,
//   then k + 1, separated by single white space) that createIblFromKtx1
//   parses into ibl.shfloats but does not give the builder: the page passes
//   them to IndirectLight.Builder().irradianceSh(3, shfloats), or Filament
//   lights diffuse surfaces from the roughest level instead;
// - the shader evaluates the diffuse light as sum_k sh_k p_k(n), with
//   p = (1, y, z, x, yx, yz, 3z^2 - 1, zx, x^2 - y^2) of the world normal,
//   and takes the sum for E / pi (the Lambertian 1 / pi folded in);
// - faces are sampled with the world direction itself, in GL order
//   +X, -X, +Y, -Y, +Z, -Z with each face's rows top first: the panorama's
//   frame (y up, +X the middle of its horizon) with no turn or mirror.
//
// The harmonics, from first principles. With radiance coefficients
// L_k = integral of L(w) Y_k(w) dw over the sphere for the orthonormal
// real harmonics Y_k = c_k p_k (c = K0, K1, K1, K1, K21, K21, K20, K21,
// K22 of lib/sh.js), the cosine lobe max(0, n . w) has the band factors
// A_0 = pi, A_1 = 2 pi / 3, A_2 = pi / 4 (Funk-Hecke), so
//   E(n) / pi = sum_k (A_l / pi) L_k c_k p_k(n),
// and Filament's sh_k is (A_l / pi) c_k L_k: the lighting module's
// irradianceCoefficients (L_k with the bands scaled by 1, 2/3, 1/4, in the
// same order and frame) times c_k. A panorama of constant radiance L has
// L_0 = 4 pi c_0 L and no other coefficient: sh_0 = 4 pi c_0^2 L = L.
const ktx1 = require('../containers/ktx1');
const { K } = require('../sh');
const { powerOfTwoFaces } = require('./face-size');

const FACES = powerOfTwoFaces(32, 2048); // from 32: faces of 32 and 16, two levels
const LAST_LEVEL_LOG2 = 4; // faces down to 16 x 16
const BASIS_CONSTANTS = [K.K0, K.K1, K.K1, K.K1, K.K21, K.K21, K.K20, K.K21, K.K22];
const ORIENTATION = 'cube map, faces +X, -X, +Y, -Y, +Z, -Z, each with its rows top first as a cube-map upload ' +
  'takes them, in the panorama\'s frame (y up, +X the middle of its horizon): Filament samples it with the world direction';

// Level k of L: its faces and roughness.
function levels(faceSize) {
  const last = Math.log2(faceSize) - LAST_LEVEL_LOG2;
  return Array.from({ length: last + 1 }, (_, k) => ({
    level: k,
    faceSize: faceSize >> k,
    roughness: 1 - Math.sqrt(1 - k / last),
  }));
}

// Filament's 27 numbers from the lighting module's irradiance
// coefficients (three's order and y-up frame, E / pi): each coefficient
// times its basis function's constant.
function filamentHarmonics(irradianceCoefficients) {
  return Array.from({ length: 27 }, (_, i) => irradianceCoefficients[i] * BASIS_CONSTANTS[Math.floor(i / 3)]);
}

// The `sh` key: one coefficient (red, green, blue) a line, every number
// with the digits that give its float back, single spaces and newlines
// (createIblFromKtx1 splits the string at each white-space character).
function shText(sh) {
  const lines = [];
  for (let k = 0; k < 9; ++k) lines.push([0, 1, 2].map((c) => String(Math.fround(sh[3 * k + c]))).join(' '));
  return lines.join('\n');
}

function plan(chain, job) {
  const faceSize = job.faceSize || FACES.default(chain.base);
  return { format: job.texelFormat, faceSize, levels: levels(faceSize) };
}

async function bake({ ask, plan: p, step, writeFile }) {
  const f = ktx1.FORMATS[p.format];
  const last = p.levels[p.levels.length - 1];
  const harmonics = await step('filament-sh', 'spherical harmonics for Filament', () => ask.sphericalHarmonics());
  const sh = filamentHarmonics(harmonics.irradianceCoefficients);
  await step('filament-ibl', `ibl.ktx  ${p.levels.length} levels  faces ${p.faceSize} ... ${last.faceSize}`, async () => {
    const cube = ask.specularCube(p.levels);
    const encoded = [];
    for await (const l of cube) encoded.push(ktx1.encodeTexels(p.format, l.data, 6 * l.faceSize * l.faceSize));
    const bytes = ktx1.encodeKtx1({ format: p.format, size: p.faceSize, levels: encoded, keyValue: { sh: shText(sh) } });
    await writeFile('ibl.ktx', bytes, {
      kind: 'specular-cube', format: p.format, glInternalFormat: f.glInternalFormat, faceSize: p.faceSize,
      levels: p.levels.length, faceSizes: p.levels.map((l) => l.faceSize), roughness: p.levels.map((l) => l.roughness),
      lod: 'Filament: level k of L holds roughness 1 - sqrt(1 - k / (L - 1)); its materials read lod = (L - 1) * r * (2 - r)',
      unit: 'radiance', orientation: ORIENTATION, source: cube.source,
      sh: {
        key: 'sh', coefficients: sh,
        unit: 'E/pi: the sum of sh_k p_k(n) over p = (1, y, z, x, yx, yz, 3z^2 - 1, zx, x^2 - y^2) of the world normal n ' +
          'is the cosine-weighted mean radiance (a panorama of constant radiance L gives L)',
        source: `${harmonics.source}, irradiance coefficients times their basis constants`,
        load: 'IndirectLight.Builder().reflections(texture).irradianceSh(3, shfloats)',
      },
    });
  });
  await step('filament-skybox', `skybox.ktx  faces ${p.faceSize}`, async () => {
    const { data, source } = await ask.backgroundCube(p.faceSize);
    const bytes = ktx1.encodeKtx1({ format: p.format, size: p.faceSize, levels: [data] });
    await writeFile('skybox.ktx', bytes, {
      kind: 'background-cube', format: p.format, glInternalFormat: f.glInternalFormat, faceSize: p.faceSize, levels: 1,
      unit: 'radiance', orientation: ORIENTATION, source,
    });
  });
}

module.exports = {
  name: 'filament',
  engine: 'Filament (1.53): an IndirectLight from ibl.ktx with its harmonics passed to irradianceSh, a Skybox from skybox.ktx',
  formats: ['ktx'],
  texelFormats: ['r11f_g11f_b10f', 'rgb32f'],
  faceSize: FACES,
  kernels: ['texel-centre'],
  chain: false,
  accepts: [],
  refusals: {
    levels: 'levels does not apply to target "filament": its levels are the face size halved down to 16 x 16 (faceSize sets it)',
    render: 'render draws the equirectangular and khronos bakes; a "filament" bake is shown by Filament itself (docs/filament.md)',
  },
  plan,
  bake,
  levels,
  defaultFaceSize: FACES.default,
  filamentHarmonics,
  shText,
};
