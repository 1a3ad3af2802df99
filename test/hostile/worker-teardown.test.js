'use strict';
// Calls of both modules whose thread environment goes away under them: a
// worker thread terminated in the middle of lighting calls, of the six
// functions or of the modules' registration, a worker that ends itself
// with calls pending, a process that exits with calls pending. The host
// process must live on, print nothing, and compute afterwards the same
// bytes the workers computed before they were ended (and a constant
// panorama as that constant). Each run is a child process
// (test/helpers/teardown-child.js), so that a crash is seen;
// scripts/hostile-asan.js runs this file against builds of both modules
// under AddressSanitizer.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { collectNode } = require('../helpers/child');

const CHILD = path.join(__dirname, '..', 'helpers', 'teardown-child.js');
const LIGHTING = process.env.LATLONG_IBL_HOSTILE_LIGHTING;
const ADDON = process.env.LATLONG_IBL_HOSTILE_ADDON;
const PRELOAD = process.env.LATLONG_IBL_HOSTILE_PRELOAD;
const env = PRELOAD ? { ...process.env, LD_PRELOAD: PRELOAD, ASAN_OPTIONS: 'detect_leaks=0' } : process.env;

const died = (r) => `the process died (${r.signal || `exit ${r.status}`}): ${r.stderr.slice(0, 3000)}`;

test('workers terminated in the middle of calls and of registration leave the host unharmed', async () => {
  const r = await collectNode([CHILD, '20240607', '40', LIGHTING || '', ADDON || ''], { env });
  assert.equal(r.status, 0, died(r));
  assert.equal(r.stderr, '');
  const report = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.deepEqual(report.faults, []);
  for (const mode of ['lighting', 'load', 'six', 'exit']) assert.ok(report.modes[mode] > 0, `no round of mode ${mode}`);
  // Every worker of modes lighting and six posted its result before its end.
  assert.equal(report.compared, report.modes.lighting + report.modes.six);
});

test('a process that exits with lighting calls pending exits with its own status', async () => {
  const script = `
    require(${JSON.stringify(path.join(__dirname, '..', 'helpers', 'lighting-build.js'))}).useLightingBuild(${JSON.stringify(LIGHTING || null)});
    const { lighting } = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
    const data = new Float32Array(1024 * 512 * 3).fill(1);
    for (let k = 0; k < 4; ++k) lighting.specular({ width: 1024, height: 512, data }, { roughness: 0.5, width: 256, height: 128, onProgress() {} });
    setTimeout(() => process.exit(7), Number(process.argv[1]));`;
  const runs = await Promise.all([0, 3, 10, 20, 40, 80].map((ms) => collectNode(['-e', script, String(ms)], { env })));
  for (const r of runs) {
    assert.equal(r.status, 7, died(r));
    assert.equal(r.stderr, '');
  }
});
