'use strict';
// Filament in the engine comparisons (test/helpers/engines.js): the bake
// target, the page module with the scene and its lightings
// (filament.page.mjs), what the page loads from node_modules (the web
// build, filament.js with filament.wasm, a classic script the page adds),
// and the reference the bake is compared with. Filament's web build has no
// runtime prefilter, so the test computes one by brute force and Filament
// lights and draws both alike:
// - each level of the cube at the roughness Filament's shader reads there
//   (lod = (L - 1) r (2 - r)), a direct GGX sum over the panorama's texels
//   (test/helpers/ggx-cube.js), and the sharp level as the skybox;
// - the harmonics from first principles: the radiance projected on
//   Filament's polynomials p = (1, y, z, x, yx, yz, 3z^2 - 1, zx, x^2 - y^2)
//   (mutually orthogonal on the sphere, so the projection is
//   <L, p_k> / <p_k, p_k>, sums over texels with their solid angles), each
//   band scaled by the cosine lobe's factor A_l over pi, A_l = 2 pi times
//   the integral of P_l(t) t over [0, 1] (Funk-Hecke), so that
//   sum sh_k p_k(n) is E(n) / pi;
// written as KTX1 (RGB32F, exact) through lib/containers/ktx1.js, which
// test/ktx1/writer.test.js checks with a reader of its own.
const fs = require('node:fs');
const path = require('node:path');
const S = require('../helpers/sphere');
const { ggxCube } = require('../helpers/ggx-cube');
const ktx1 = require('../../lib/containers/ktx1');

// The roughness of level k of L.
const levelRoughness = (k, L) => 1 - Math.sqrt(1 - k / (L - 1));

const poly = ([x, y, z]) => [1, y, z, x, y * x, y * z, 3 * z * z - 1, z * x, x * x - y * y];
const BAND = [0, 1, 1, 1, 2, 2, 2, 2, 2];
const LEGENDRE = [() => 1, (t) => t, (t) => (3 * t * t - 1) / 2];
const BAND_FACTOR = LEGENDRE.map((P) => {
  const steps = 100000;
  let sum = 0;
  for (let s = 0; s < steps; ++s) { const t = (s + 0.5) / steps; sum += P(t) * t; }
  return (2 * Math.PI * sum) / steps / Math.PI;
});

// Filament's 27 numbers (coefficient k of red, green, blue at 3k ... 3k + 2).
function harmonics({ width, height, pixels }) {
  const project = new Float64Array(27);
  const norm = new Float64Array(9);
  for (let i = 0; i < height; ++i) {
    const w = S.texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) {
      const p = poly(S.texelDirection(i, j, width, height));
      for (let k = 0; k < 9; ++k) {
        norm[k] += w * p[k] * p[k];
        for (let c = 0; c < 3; ++c) project[3 * k + c] += w * p[k] * pixels[3 * (i * width + j) + c];
      }
    }
  }
  return Array.from(project, (v, q) => (BAND_FACTOR[BAND[Math.floor(q / 3)]] * v) / norm[Math.floor(q / 3)]);
}

// E / pi of the harmonics at unit normal n.
const evalHarmonics = (sh, n) => [0, 1, 2].map((c) => poly(n).reduce((s, p, k) => s + p * sh[3 * k + c], 0));

// The reference of a panorama for a level-0 face of faceSize (levels down
// to 16 x 16, as the bake makes them), as dir/ibl.ktx and dir/skybox.ktx.
function writeReference(dir, panorama, faceSize) {
  const L = Math.log2(faceSize) - 3;
  const levels = Array.from({ length: L }, (_, k) => ({ faceSize: faceSize >> k, roughness: levelRoughness(k, L) }));
  const cube = ggxCube(panorama, levels);
  const sh = harmonics(panorama);
  const text = Array.from({ length: 9 }, (_, k) => sh.slice(3 * k, 3 * k + 3).join(' ')).join('\n');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'ibl.ktx'), ktx1.encodeKtx1({ format: 'rgb32f', size: faceSize, levels: cube, keyValue: { sh: text } }));
  fs.writeFileSync(path.join(dir, 'skybox.ktx'), ktx1.encodeKtx1({ format: 'rgb32f', size: faceSize, levels: [cube[0]] }));
  return { levels, cube, sh };
}

const ours = 'latlong-ibl bake --target filament: ibl.ktx with irradianceSh, skybox.ktx';
const reference = 'a brute-force GGX sum over the panorama texels at the roughness of each level, and brute-force harmonics';

module.exports = {
  name: 'Filament',
  target: 'filament',
  module: 'filament.page.mjs',
  importMap: {},
  packages: ['filament'],
  ours,
  reference,
  levelRoughness,
  harmonics,
  evalHarmonics,
  writeReference,
  // scripts/engine-picture.js: the reference (top) and the bake (bottom),
  // both in Filament, of a panorama small enough for the brute force
  // (about 20 s at 512 x 256 with faces of 128).
  picture: {
    panorama: [512, 256],
    rows: [['reference', `Filament lit by ${reference}`], ['ours', `Filament lit by ${ours}`]],
    folders: ({ work, panorama, result }) => {
      writeReference(path.join(work, 'reference'), panorama, result.files.find((f) => f.path === 'ibl.ktx').faceSize);
      return { '/reference/': path.join(work, 'reference') };
    },
  },
};
