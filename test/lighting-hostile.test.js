'use strict';
// Hostile calls of the lighting functions, each batch in a child process so
// that a crash is seen (test/helpers/lighting-hostile-child.js says what is
// thrown at them). scripts/hostile-asan.js runs this file against a build
// of the module under AddressSanitizer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');

const CHILD = path.join(__dirname, 'helpers', 'lighting-hostile-child.js');
const ADDON = process.env.LATLONG_IBL_HOSTILE_LIGHTING;
const PRELOAD = process.env.LATLONG_IBL_HOSTILE_PRELOAD;

function runChild(seed, calls) {
  return new Promise((resolve) => {
    const env = PRELOAD ? { ...process.env, LD_PRELOAD: PRELOAD, ASAN_OPTIONS: 'detect_leaks=0' } : process.env;
    const args = ['--expose-gc', CHILD, String(seed), String(calls), ...(ADDON ? [ADDON] : [])];
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('close', (status, signal) => resolve({ stdout, stderr, status, signal }));
  });
}

test('hostile calls of every lighting function settle with a result or a clear rejection, and never crash', async () => {
  const seeds = [1, 2, 3, 4, 5, 6];
  const runs = await Promise.all(seeds.map((seed) => runChild(seed * 7919, 250)));
  const totals = {};
  runs.forEach((r, k) => {
    assert.equal(r.status, 0, `seed ${seeds[k]}: the process died (${r.signal || `exit ${r.status}`}): ${r.stderr.slice(0, 3000)}`);
    assert.equal(r.stderr, '', `seed ${seeds[k]}: printed on standard error`);
    const report = JSON.parse(r.stdout);
    assert.deepEqual(report.faults.slice(0, 20), [], `seed ${seeds[k]}`);
    for (const [kind, n] of Object.entries(report.outcomes)) totals[kind] = (totals[kind] || 0) + n;
  });
  // The pool reaches every kind of outcome.
  for (const kind of ['resolved', 'TypeError', 'RangeError', 'AbortError', 'own']) {
    assert.ok(totals[kind] > 0, `no call ended as ${kind}: ${JSON.stringify(totals)}`);
  }
});
