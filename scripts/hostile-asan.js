#!/usr/bin/env node
// Builds both native modules under AddressSanitizer and UndefinedBehavior-
// Sanitizer (build-asan/addon.node and build-asan/lighting.node, g++) and
// runs test/hostile/hostile-calls.test.js, test/hostile/lighting-calls.test.js
// and test/hostile/worker-teardown.test.js against them.
// The children preload the sanitizer runtime, so every ArrayBuffer store
// gets red zones: a read or write past the end of a buffer stops the child
// with a report even where no guard byte of the buffer itself could see it.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const out = path.join(root, 'build-asan');

// The text of a target in native.gyp, from its name on.
function gypTarget(name) {
  const gyp = fs.readFileSync(path.join(root, 'native.gyp'), 'utf8');
  return gyp.slice(gyp.indexOf(`"target_name": "${name}"`));
}

// The sources of a target in native.gyp: its listed .cpp files, and for
// the lighting module every kernel in csrc/lighting/ (which native.gyp
// lists with a command).
function targetSources(name) {
  const list = /"sources":\s*\[([^\]]*)\]/.exec(gypTarget(name));
  if (!list) {
    console.error(`hostile-asan: no sources for "${name}" in native.gyp`);
    process.exit(1);
  }
  const files = [...list[1].matchAll(/"([^"<]+\.cpp)"/g)].map((m) => path.join(root, m[1]));
  if (list[1].includes('csrc/lighting')) {
    const dir = path.join(root, 'csrc', 'lighting');
    files.push(...fs.readdirSync(dir).filter((f) => f.endsWith('.cpp')).sort().map((f) => path.join(dir, f)));
  }
  return files;
}
const sources = targetSources('addon');

// The defines of a target in native.gyp, as compiler flags.
function targetDefines(name) {
  const target = gypTarget(name);
  const list = /"defines":\s*\[([^\]]*)\]/.exec(target.slice(0, target.indexOf('"sources"')));
  return list ? [...list[1].matchAll(/"([^"]+)"/g)].map((m) => `-D${m[1]}`) : [];
}

function nodeInclude() {
  const dir = path.resolve(path.dirname(process.execPath), '..', 'include', 'node');
  if (fs.existsSync(path.join(dir, 'node.h'))) return dir;
  console.error('hostile-asan: node.h not found beside the running node');
  process.exit(1);
}

function runtime(name) {
  const r = spawnSync('g++', [`-print-file-name=${name}`], { encoding: 'utf8' });
  const file = r.stdout.trim();
  if (r.status !== 0 || !path.isAbsolute(file)) {
    console.error(`hostile-asan: ${name} not found`);
    process.exit(1);
  }
  return file;
}

fs.mkdirSync(out, { recursive: true });
const addon = path.join(out, 'addon.node');
const flags = ['-std=c++17', '-shared', '-fPIC', '-O1', '-g', '-fno-omit-frame-pointer',
  // The host has no RTTI, so the vptr check cannot read its objects.
  '-fsanitize=address,undefined', '-fno-sanitize=vptr', '-fno-sanitize-recover=all',
  '-ffp-contract=off', '-fno-fast-math', `-I${nodeInclude()}`, `-I${path.join(root, 'csrc')}`];
let r = spawnSync('g++', [...flags, ...sources, '-o', addon, '-lpthread'], { stdio: 'inherit' });
if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);

// The lighting module, on Node-API through node-addon-api.
const lighting = path.join(out, 'lighting.node');
const napi = path.dirname(require.resolve('node-addon-api/napi.h', { paths: [root] }));
r = spawnSync('g++', [...flags, `-I${napi}`, ...targetDefines('lighting'),
  ...targetSources('lighting'), '-o', lighting, '-lpthread'], { stdio: 'inherit' });
if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);

const suites = ['hostile-calls.test.js', 'lighting-calls.test.js', 'worker-teardown.test.js'];
r = spawnSync(process.execPath, ['--test', ...suites.map((name) => path.join(root, 'test', 'hostile', name))], {
  stdio: 'inherit',
  env: {
    ...process.env,
    LATLONG_IBL_HOSTILE_ADDON: addon,
    LATLONG_IBL_HOSTILE_LIGHTING: lighting,
    LATLONG_IBL_HOSTILE_PRELOAD: `${runtime('libasan.so')}:${runtime('libubsan.so')}`,
  },
});
process.exit(r.status === null ? 1 : r.status);
