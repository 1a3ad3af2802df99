'use strict';
// Whole-bake measurements, each in a process of its own (bench/run.js starts
// them and prints the table):
//   node bench/bake.js bake <kernels> <width> <height> [input file]
//     the bake's engine (lib/engine.js) on the built-in pattern, or on the
//     file, its files written to a temporary folder; reports the wall time
//     of the bake and the peak resident memory of the process.
//   node bench/bake.js command <input file>
//     bake() of the file called from this process, the engine in its
//     child as for the command; reports the wall time and the peak
//     resident memory of this process alone.
//   node bench/bake.js gapbake <width> <height>
//     bake() of the pattern called from this process (the engine runs in
//     its child), with a 1 ms setInterval running here; reports the largest
//     gap between two of its ticks.
//   node bench/bake.js gap <width> <height>
//     the lighting calls of a default bake (copy into the module's storage,
//     every specular level, irradiance, spherical harmonics, the preview's
//     reductions) in this process, with a 1 ms setInterval running; reports
//     the largest gap between two of its ticks.
// The result goes to file descriptor 3 as one JSON line; standard output
// (the engine's event stream and the seed kernels' progress lines) is not
// read.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [mode, ...rest] = process.argv.slice(2);
const report = (result) => fs.writeSync(3, `${JSON.stringify(result)}\n`);

function bakeOnce(kernels, width, height, file) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-'));
  const job = {
    input: file || null, patternSize: [width, height], out, levels: undefined, resample: false, irradiance: [64, 32],
    cube: 0, cubeLevels: 'base', cubeLayout: kernels === 'seed' ? 'module' : 'gl', format: 'hdr', kernels,
    exposure: 0, version: require('../package.json').version,
  };
  const start = process.hrtime.bigint();
  process.on('exit', () => {
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    fs.rmSync(out, { recursive: true, force: true });
    report({ ms, ok: process.exitCode === 0, maxRssKb: process.resourceUsage().maxRSS });
  });
  // The engine reads its job from argv[2] and runs on load.
  process.argv[2] = JSON.stringify(job);
  require('../lib/engine.js');
}

async function gap(width, height) {
  const { lighting } = require('..');
  const { hdrImage } = require('./cases.js');
  const { planBake } = require('../lib/plan');
  const input = { width, height, data: hdrImage(width, height) };
  const plan = planBake(width, height, { irradiance: [64, 32] });
  await withInterval(async () => {
    const image = await lighting.copy(input);
    const levels = [];
    for (const level of plan.levels.slice(1)) {
      levels.push(await lighting.specular(image, { roughness: level.roughness, width: level.width, height: level.height }));
    }
    await lighting.irradiance(image, { width: 64, height: 32 });
    await lighting.sphericalHarmonics(image);
    for (let cur = image; cur.width > 640;) cur = await lighting.reduce(cur);
    for (let cur = levels[0]; cur.width > 640;) cur = await lighting.reduce(cur);
  });
}

// Calls `work` with a 1 ms setInterval running; reports its time and the
// largest gap between two ticks.
async function withInterval(work) {
  let last = process.hrtime.bigint();
  let largest = 0;
  let ticks = 0;
  const timer = setInterval(() => {
    const now = process.hrtime.bigint();
    largest = Math.max(largest, Number(now - last) / 1e6);
    last = now;
    ticks += 1;
  }, 1);
  const start = process.hrtime.bigint();
  last = start;
  await work();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  clearInterval(timer);
  report({ ms, largestGapMs: largest, ticks });
}

async function gapBake(width, height) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-')), 'ibl');
  try {
    await withInterval(() => require('..').bake(null, { size: [width, height], out }));
  } finally {
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
  }
}

async function command(file) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-')), 'ibl');
  const start = process.hrtime.bigint();
  try {
    await require('../lib/bake').bake(file, { out });
  } finally {
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
  }
  report({ ms: Number(process.hrtime.bigint() - start) / 1e6, maxRssKb: process.resourceUsage().maxRSS });
}

if (mode === 'command') command(rest[0]);
else if (mode === 'bake') bakeOnce(rest[0], Number(rest[1]), Number(rest[2]), rest[3]);
else if (mode === 'gap') gap(Number(rest[0]), Number(rest[1]));
else if (mode === 'gapbake') gapBake(Number(rest[0]), Number(rest[1]));
else {
  console.error('usage: node bench/bake.js bake <kernels> <width> <height> | gap <width> <height>');
  process.exit(2);
}
