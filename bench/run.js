#!/usr/bin/env node
'use strict';
// Times every function at its standard sizes, the module against the literal
// single-threaded build (build/Release/reference.node), in the same run.
//   npm run bench              every case
//   npm run bench -- --quick   leaves out the slowest reference runs
//   npm run bench -- --only prefilter
//   npm run bench -- --only bake    the whole-bake section alone
//   npm run bench -- --only cube    specular against specularCube per texel
//   npm run bench -- --only read    the readers' section alone (bench/readers.js)
// Each measurement runs in its own child process with its standard output
// sent to /dev/null (the functions print progress lines); the child reports
// the median time of its calls and its peak resident memory.
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { cases } = require('./cases.js');

const native = require('../lib/native');

// The files of the modules compared, as lib/native.js finds them.
function moduleFile(name) {
  const found = native.locate(name);
  if (found.missing) {
    console.error(`bench: ${found.missing}`);
    process.exit(1);
  }
  return found;
}
const addon = moduleFile('addon');
const reference = moduleFile('reference');
const modulePath = addon.file;
const referencePath = reference.file;
const args = process.argv.slice(2);
const quick = args.includes('--quick');
const onlyAt = args.indexOf('--only');
const only = onlyAt >= 0 ? args[onlyAt + 1] : null;

function runChild(script, args) {
  const r = spawnSync(process.execPath, [path.join(__dirname, script), ...args], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
    maxBuffer: 1 << 20,
  });
  if (r.status !== 0) throw new Error(`measurement failed (${r.status ?? r.signal}): ${script} ${args.join(' ')}`);
  return JSON.parse(r.output[3].toString());
}

function measure(file, index, budgetMs) {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'measure.js'), file, String(index), String(budgetMs)], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
    maxBuffer: 1 << 20,
  });
  if (r.status !== 0) throw new Error(`measurement failed (${r.status ?? r.signal}) for ${file} case ${index}`);
  return JSON.parse(r.output[3].toString());
}

// The CPUs this process may run on (its affinity mask, as the module's pool
// counts them), capped like the pool by LATLONG_IBL_THREADS.
function coresUsed() {
  let n = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  const cap = Number.parseInt(process.env.LATLONG_IBL_THREADS ?? '', 10);
  if (cap > 0 && cap < n) n = cap;
  return n;
}

const pad = (text, width) => String(text).padEnd(width);
const lpad = (text, width) => String(text).padStart(width);
const fmtMs = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(ms < 10 ? 2 : 1)} ms`);
const fmtMb = (kb) => `${(kb / 1024).toFixed(0)} MB`;

console.log(`latlong-ibl benchmark: ${os.cpus()[0]?.model ?? 'unknown CPU'}, ` +
  `${os.cpus().length} CPUs online, ${coresUsed()} used by the module, node ${process.version}`);
console.log(`module = ${addon.label}, reference = ${reference.label} (one thread, literal)`);
console.log('times are medians of repeated calls after 100 ms of warm-up where a call is short; memory is the peak RSS of the measuring process');
console.log('');
const header = `${pad('function', 14)}${pad('size', 30)}${lpad('module', 10)}${lpad('reference', 11)}${lpad('ratio', 9)}` +
  `${lpad('module mem', 12)}${lpad('ref mem', 10)}`;
console.log(header);
console.log('-'.repeat(header.length));

cases.forEach((c, index) => {
  if (only && c.name !== only) return;
  const fast = measure(modulePath, index, 2000);
  let ref = null;
  if (!(quick && c.slow)) ref = measure(referencePath, index, 4000);
  const ratio = ref ? `${(ref.ms / fast.ms).toFixed(1)}x` : 'skipped';
  console.log(
    `${pad(c.name, 14)}${pad(c.size, 30)}${lpad(fmtMs(fast.ms), 10)}${lpad(ref ? fmtMs(ref.ms) : '-', 11)}` +
      `${lpad(ratio, 9)}${lpad(fmtMb(fast.maxRssKb), 12)}${lpad(ref ? fmtMb(ref.maxRssKb) : '-', 10)}`,
  );
});

// The lighting module's specular prefilter into an equirectangular level
// and into cube faces of about as many texels, per output texel, at each
// roughness (the cube's target: within 1.5 x of the level's).
if (!only || only === 'cube') {
  console.log('');
  console.log('cube: lighting.specular (512 x 256) and lighting.specularCube (6 x 148 x 148) of the sunset at 2048 x 1024, ' +
    'medians of the two in turn; ns per output texel');
  console.log(`  ${pad('roughness', 11)}${lpad('specular', 12)}${lpad('ns/texel', 10)}${lpad('cube', 12)}${lpad('ns/texel', 10)}` +
    `${lpad('cube / specular', 17)}`);
  for (const roughness of [0.02, 0.05, 0.1, 0.2, 0.5, 1]) {
    const r = runChild('cube.js', [String(roughness)]);
    const e = (1e6 * r.equirectMs) / r.equirectTexels, c = (1e6 * r.cubeMs) / r.cubeTexels;
    console.log(`  ${pad(roughness, 11)}${lpad(fmtMs(r.equirectMs), 12)}${lpad(e.toFixed(1), 10)}${lpad(fmtMs(r.cubeMs), 12)}` +
      `${lpad(c.toFixed(1), 10)}${lpad(`${(c / e).toFixed(2)} x`, 17)}`);
  }
}

// The whole bake: the lighting kernels against the seed kernels in the same
// run, peak memory of an 8192 x 4096 bake, and how long the script thread
// of a process running the lighting calls of a bake can go without a turn.
if (!only || only === 'bake') {
  console.log('');
  console.log('bake: the engine on the built-in pattern, in full (specular chain, irradiance, sh9, preview), .hdr files');
  // Pairs of bakes in turn, so that a drift in the machine's speed meets
  // both kernels alike; the medians of the times and of the pairs' ratios.
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  if (quick) {
    const fast = runChild('bake.js', ['bake', 'texel-centre', '4096', '2048']);
    console.log(`  4096 x 2048  texel-centre ${fmtMs(fast.ms)}  (seed kernels skipped with --quick)`);
  } else {
    const pairs = [];
    for (let k = 0; k < 3; ++k) {
      const fast = runChild('bake.js', ['bake', 'texel-centre', '4096', '2048']);
      const seed = runChild('bake.js', ['bake', 'seed', '4096', '2048']);
      pairs.push({ fast: fast.ms, seed: seed.ms, ratio: seed.ms / fast.ms });
    }
    const ratios = pairs.map((p) => p.ratio.toFixed(1)).join(', ');
    console.log(`  4096 x 2048  texel-centre ${fmtMs(median(pairs.map((p) => p.fast)))}   seed ${fmtMs(median(pairs.map((p) => p.seed)))}` +
      `   ${median(pairs.map((p) => p.ratio)).toFixed(1)}x faster (pairs in turn: ${ratios}; target 7x)`);
  }
  const floatImageKb = (8192 * 4096 * 12) / 1024;
  const memory = (label, r) => console.log(`  8192 x 4096  ${label} ${fmtMs(r.ms)}   peak RSS ${fmtMb(r.maxRssKb)} = ` +
    `${(r.maxRssKb / floatImageKb).toFixed(2)} x its float image of ${fmtMb(floatImageKb)} (target under 4 x)`);
  memory('texel-centre, pattern', runChild('bake.js', ['bake', 'texel-centre', '8192', '4096']));
  const gap = runChild('bake.js', ['gap', '4096', '2048']);
  console.log(`  4096 x 2048  lighting calls of a bake in this process: ${fmtMs(gap.ms)}, ` +
    `largest gap of a 1 ms setInterval ${gap.largestGapMs.toFixed(1)} ms over ${gap.ticks} ticks (target 20 ms)`);
  const gapBake = runChild('bake.js', ['gapbake', '4096', '2048']);
  console.log(`  4096 x 2048  bake() called from this process: ${fmtMs(gapBake.ms)}, ` +
    `largest gap of a 1 ms setInterval ${gapBake.largestGapMs.toFixed(1)} ms over ${gapBake.ticks} ticks (target 20 ms)`);
}

// Installing the package as a user does (test/helpers/packages.js): npm
// pack of this checkout and of its prebuilt package, installed into empty
// projects. npm's cache is what it is (warm after npm ci); pnpm starts with
// an empty store of its own. Needs the npm registry.
if (!only || only === 'install') {
  const fs = require('node:fs');
  const packages = require('../test/helpers/packages');
  console.log('');
  console.log('install: the tarballs of this checkout and its prebuilt package into an empty project; ' +
    'MB = 10^6 bytes of files in node_modules');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-install-'));
  const report = (label, dir, r) => {
    if (r.status !== 0) {
      console.log(`  ${pad(label, 50)}failed: ${packages.offline(r) || r.output.trim().split('\n').pop()}`);
      return false;
    }
    const { names, bytes } = packages.installed(dir);
    console.log(`  ${pad(label, 50)}${lpad(fmtMs(r.ms), 9)}${lpad(names.length, 5)} packages${lpad((bytes / 1e6).toFixed(1), 7)} MB`);
    return true;
  };
  try {
    const release = packages.packRelease(path.join(work, 'tarballs'));
    const quiet = packages.npmProject(path.join(work, 'npm-ignore-scripts'), release);
    report('npm install --ignore-scripts', quiet, packages.npmInstall(quiet, ['--ignore-scripts']));
    const plain = packages.npmProject(path.join(work, 'npm'), release);
    if (report('npm install', plain, packages.npmInstall(plain))) {
      report('  then npm install puppeteer-core@24 (--render)', plain, packages.npmInstall(plain, ['puppeteer-core@24']));
    }
    const pnpm = packages.installPnpm(path.join(work, 'pnpm-tool'));
    if (pnpm.skip) {
      console.log(`  pnpm skipped: ${pnpm.skip}`);
    } else {
      const dir = packages.pnpmProject(path.join(work, 'pnpm'), release);
      report(`pnpm ${packages.PNPM_VERSION} add (empty store)`, dir, packages.pnpmAdd(pnpm, dir, release));
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The readers: .hdr and .exr files of the sunset panorama read and baked,
// beside the OpenEXR library's own read and today's path (bench/readers.js).
if (!only || only === 'read') require('./readers').run({ quick });
