'use strict';
// Ends worker threads in the middle of calls of both modules, then checks
// that this process still computes what the workers computed:
//   node teardown-child.js <seed> <rounds> [lighting.node] [addon.node]
// Each round starts one worker (test/helpers/teardown-worker.js says what
// each mode does) and terminates it at a random moment: 5 to 65 ms into its
// loop of calls, or 0 to 30 ms into its start for the mode that registers
// the modules over and over; in mode "exit" the worker ends itself. This
// process loads neither module before the last round, so that a module is
// loaded and unloaded with each worker, as in a host that runs them in
// workers only. The last line printed is one JSON report
// { rounds, modes, compared, faults }; the six functions print their own
// lines before it (from the workers, on the same standard output). A crash
// is the parent's to see.
const { Worker } = require('node:worker_threads');
const fs = require('node:fs');
const path = require('node:path');
const { seededRandom } = require('./random');
const { useLightingBuild } = require('./lighting-build');

const [seedText, roundsText, lightingFile = null, addonFile = null] = process.argv.slice(2);
const rand = seededRandom(Number(seedText));
const WORKER = path.join(__dirname, 'teardown-worker.js');

const reference = { width: 64, height: 32, roughness: 0.5, data: new Float32Array(64 * 32 * 3) };
for (let i = 0; i < reference.data.length; ++i) reference.data[i] = rand() * 2;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const MODES = ['lighting', 'lighting', 'lighting', 'lighting', 'load', 'load', 'six', 'exit'];

async function round(mode, seed, posted, faults) {
  const worker = new Worker(WORKER, { workerData: { mode, seed, reference, lighting: lightingFile, addon: addonFile } });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  const first = new Promise((resolve) => {
    worker.on('message', (m) => {
      if (m.kind === 'fault') faults.push(m.text);
      else posted[m.kind].push(Buffer.from(m.bytes.buffer, m.bytes.byteOffset, m.bytes.byteLength));
      resolve();
    });
  });
  worker.on('error', (err) => faults.push(`${mode}: the worker threw ${err && err.message}`));
  if (mode === 'exit') {
    await exited;
    return;
  }
  if (mode === 'load') {
    await delay(rand() * 30);
  } else {
    // The reference result first, then the loop, then the end.
    await Promise.race([first, exited]);
    await delay(5 + rand() * 60);
  }
  await worker.terminate();
}

async function main() {
  const rounds = Number(roundsText);
  const faults = [];
  const posted = { lighting: [], six: [] };
  const modes = {};
  for (let k = 0; k < rounds; ++k) {
    // Every mode comes once in the first rounds, then at random.
    const mode = k < MODES.length ? MODES[k] : MODES[Math.floor(rand() * MODES.length)];
    modes[mode] = (modes[mode] || 0) + 1;
    await round(mode, Math.floor(rand() * 2 ** 31), posted, faults);
  }

  // The host's own calls after the workers: the same bytes as the workers'.
  useLightingBuild(lightingFile);
  const { lighting } = require('../..');
  const ibl = addonFile ? require(addonFile) : require('../..');
  const { width, height, data, roughness } = reference;
  const r = await lighting.specular({ width, height, data }, { roughness, width: width / 2, height: height / 2 });
  const six = new Float32Array(data.length);
  ibl.prefilter(data, width, height, roughness, six);
  const mine = { lighting: Buffer.from(r.data.buffer, r.data.byteOffset, r.data.byteLength), six: Buffer.from(six.buffer) };
  let compared = 0;
  for (const kind of ['lighting', 'six']) {
    for (const bytes of posted[kind]) {
      compared += 1;
      if (!bytes.equals(mine[kind])) faults.push(`${kind}: the host's result differs from a worker's`);
    }
  }
  // A panorama of constant radiance stays that radiance at any roughness.
  const flat = await lighting.specular({ width, height, data: new Float32Array(data.length).fill(2) }, { roughness: 0.75 });
  const off = flat.data.reduce((worst, v) => Math.max(worst, Math.abs(v - 2)), 0);
  if (!(off < 1e-4)) faults.push(`specular of a constant panorama is off by ${off}`);
  fs.writeSync(1, `\n${JSON.stringify({ rounds, modes, compared, faults })}\n`);
}

main();
