'use strict';
// The body of a worker thread that test/helpers/teardown-child.js ends in
// the middle of its work. workerData: { mode, seed, reference, lighting,
// addon }: the image whose results the host checks, and the module files
// to load instead of the package's own (another build), or null.
//   lighting  posts the specular level of a small seeded image (the host
//             checks its own later result against it), then keeps one to
//             three lighting calls on a 1024 x 512 image in flight for ever
//   six       posts prefilter of a small seeded image, then runs prefilter
//             of a larger one for ever (the six functions block the thread)
//   load      registers both modules again and again (process.dlopen)
//   exit      starts lighting calls and ends itself with process.exit()
//             while they run
const { workerData, parentPort } = require('node:worker_threads');
const { useLightingBuild } = require('./lighting-build');
const { seededRandom } = require('./random');
const { locate } = require('../../lib/native');

const { mode, seed, reference } = workerData;
// The files lib/native.js would load, unless others are given.
const lightingFile = workerData.lighting || locate('lighting').file;
const addonFile = workerData.addon || locate('addon').file;
const rand = seededRandom(seed);

function big() {
  const w = 1024, h = 512;
  const data = new Float32Array(w * h * 3);
  for (let i = 0; i < data.length; ++i) data[i] = rand() * 4;
  return { width: w, height: h, data };
}

async function lightingLoop(lighting, exitAfter) {
  const image = big();
  const calls = [
    () => lighting.specular(image, { roughness: 0.5, width: 256, height: 128, onProgress: () => {} }),
    () => lighting.specular(image, { roughness: 0.25, width: 512, height: 256 }),
    () => lighting.irradiance(image, { width: 32, height: 16 }),
    () => lighting.specularCube(image, { roughness: 0.75, faceSize: 32 }),
    () => lighting.sphericalHarmonics(image),
    () => lighting.copy(image),
  ];
  if (exitAfter !== undefined) setTimeout(() => process.exit(0), exitAfter);
  for (;;) {
    const n = 1 + Math.floor(rand() * 3);
    await Promise.all(Array.from({ length: n }, () => calls[Math.floor(rand() * calls.length)]()));
  }
}

async function main() {
  if (mode === 'load') {
    for (let k = 0; ; ++k) process.dlopen({ exports: {} }, k % 2 ? addonFile : lightingFile);
  }
  if (mode === 'six') {
    const ibl = require(addonFile);
    const out = new Float32Array(reference.data.length);
    ibl.prefilter(reference.data, reference.width, reference.height, reference.roughness, out);
    parentPort.postMessage({ kind: 'six', bytes: out });
    const w = 32, h = 16;
    const image = new Float32Array(w * h * 3).fill(1);
    const result = new Float32Array(w * h * 3);
    for (;;) ibl.prefilter(image, w, h, 0.5, result);
  }
  useLightingBuild(workerData.lighting);
  const { lighting } = require('../..');
  if (mode === 'exit') return lightingLoop(lighting, Math.floor(rand() * 40));
  const { width, height, data, roughness } = reference;
  const r = await lighting.specular({ width, height, data }, { roughness, width: width / 2, height: height / 2 });
  parentPort.postMessage({ kind: 'lighting', bytes: r.data });
  return lightingLoop(lighting);
}

main().catch((err) => parentPort.postMessage({ kind: 'fault', text: `${mode}: ${err && err.stack || err}` }));
