'use strict';
// Hostile calls of every function, run in child processes so that a crash is
// seen. For each call: the process survives; a refused call prints exactly
// one message and changes no byte of any buffer; an accepted call prints no
// message, changes no byte beyond the region it writes and rewrites the whole
// of an output region; a call that must be refused (a type it cannot take, a
// size it does not support, a buffer too short for what it would touch) is
// refused, and a valid one is accepted; and the same call twice gives the
// same bytes and the same lines.
//
// The module works on the whole ArrayBuffer behind a view, from byte 0, so
// every written region starts at byte 0: the guard bytes are the bytes of
// each ArrayBuffer past the end of its region (most buffers are longer than
// they need to be), and views with offsets check that the bytes before the
// offset count as part of the region, not as a guard.
const test = require('node:test');
const assert = require('node:assert/strict');
const { collectNode } = require('../helpers/child');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { generate } = require('../helpers/hostile-cases');
const { isProgress } = require('../helpers/hostile-model');

const CHILD = path.join(__dirname, '..', 'helpers', 'hostile-child.js');
// scripts/hostile-asan.js runs this suite against a build under
// AddressSanitizer: the children then load that module with the sanitizer
// preloaded, so that any access past an ArrayBuffer's store is caught too.
const ADDON = process.env.LATLONG_IBL_HOSTILE_ADDON;
const PRELOAD = process.env.LATLONG_IBL_HOSTILE_PRELOAD;
const START = '\u0001hostile-start\u0001\n';
const END = '\u0001hostile-end\u0001';
const BATCH = 150;
const functions = ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1'];
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-hostile-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// At most two children at a time.
let running = 0;
const waiting = [];
async function slot(work) {
  while (running >= 2) await new Promise((resolve) => waiting.push(resolve));
  running++;
  try {
    return await work();
  } finally {
    running--;
    if (waiting.length) waiting.shift()();
  }
}

let fileCount = 0;
function runChild(cases) {
  return slot(() => {
    const file = path.join(tmp, `cases-${fileCount++}.json`);
    fs.writeFileSync(file, JSON.stringify(cases));
    const env = PRELOAD ? { ...process.env, LD_PRELOAD: PRELOAD, ASAN_OPTIONS: 'detect_leaks=0' } : process.env;
    const args = ADDON ? [CHILD, file, ADDON] : [CHILD, file];
    return collectNode(args, { env });
  });
}

// Cuts a child's output into runs: { text, report } in call order.
function parseRuns(stdout) {
  const runs = [];
  for (const chunk of stdout.split(START).slice(1)) {
    const at = chunk.indexOf(END);
    if (at < 0) {
      runs.push({ text: chunk, report: null });
      break;
    }
    const line = chunk.slice(at + END.length, chunk.indexOf('\n', at));
    runs.push({ text: chunk.slice(0, at), report: JSON.parse(line) });
  }
  return runs;
}

const describe = (c) => `${c.fn}(${c.args.map((a) => JSON.stringify(a)).join(', ')})`;

// The faults of one call, from its two runs.
function check(c, first, second) {
  const faults = [];
  for (const [k, run] of [first, second].entries()) {
    const { text, report } = run;
    const lines = text.split('\n');
    if (lines.pop() !== '') faults.push(`run ${k}: output does not end with a newline: ${JSON.stringify(text)}`);
    const messages = lines.filter((l) => !isProgress(l));
    const refused = messages.length > 0;
    if (report.threw !== null) faults.push(`run ${k}: threw ${report.threw}`);
    if (report.returned !== 'undefined') faults.push(`run ${k}: returned ${report.returned}`);
    if (messages.length > 1) faults.push(`run ${k}: ${messages.length} messages: ${JSON.stringify(messages)}`);
    if (report.reject === true && !refused) faults.push(`run ${k}: accepted, but must be refused`);
    if (report.reject === false && refused) faults.push(`run ${k}: refused a valid call: ${JSON.stringify(messages)}`);
    const allowed = new Map(refused ? report.rejectRegions : report.regions);
    report.stores.forEach((s, i) => {
      if (s.length !== s.lengthBefore) faults.push(`run ${k}: buffer ${i} changed length from ${s.lengthBefore} to ${s.length}`);
      const end = allowed.get(i) || 0;
      if (s.first >= 0 && s.last >= end) {
        faults.push(`run ${k}: buffer ${i} (${s.length} bytes) changed at bytes ${s.first}..${s.last}, outside [0, ${end})${refused ? ' of a refused call' : ''}`);
      }
    });
    if (!refused) {
      report.unwritten.forEach((stale, i) => {
        if (stale > 0) faults.push(`run ${k}: ${stale} floats of output region ${i} not written`);
      });
    }
  }
  if (first.text !== second.text) faults.push(`the two runs printed different lines: ${JSON.stringify(first.text)} / ${JSON.stringify(second.text)}`);
  first.report.stores.forEach((s, i) => {
    if (s.hash !== second.report.stores[i].hash) faults.push(`buffer ${i} differs between the two runs`);
  });
  return faults.map((f) => `${describe(c)}: ${f}`);
}

// Runs cases in batches; a batch whose child dies is rerun one call per
// child, so that the call that kills the process is named.
async function runCases(cases) {
  const faults = [];
  const batches = [];
  for (let i = 0; i < cases.length; i += BATCH) batches.push(cases.slice(i, i + BATCH));
  await Promise.all(batches.map(async (batch) => {
    const r = await runChild(batch);
    const runs = parseRuns(r.stdout);
    const died = r.status !== 0 || runs.length !== 2 * batch.length || runs.some((x) => !x.report);
    if (!died) {
      batch.forEach((c, i) => faults.push(...check(c, runs[2 * i], runs[2 * i + 1])));
      return;
    }
    await Promise.all(batch.map(async (c) => {
      const one = await runChild([c]);
      const oneRuns = parseRuns(one.stdout);
      if (one.status !== 0 || oneRuns.length !== 2 || oneRuns.some((x) => !x.report)) {
        faults.push(`${describe(c)}: the process died (${one.signal || `exit ${one.status}`}): ${one.stderr.slice(0, 2000)}`);
      } else {
        faults.push(...check(c, oneRuns[0], oneRuns[1]));
      }
    }));
  }));
  return faults;
}

for (const [k, fn] of functions.entries()) {
  test(`${fn}: hostile argument lists`, async () => {
    const cases = generate(fn, 1000 * (k + 1));
    const faults = await runCases(cases);
    assert.deepEqual(faults.slice(0, 40), [], `${faults.length} faults in ${cases.length} calls`);
  });
}

// Buffers of 2^31 bytes and more do not fit the int32 byte lengths: each is
// refused with one message, wherever it stands, and no byte of it is
// written. The buffers are never filled, so their pages stay unmapped.
test('buffers of 2^31 bytes are refused at every buffer position', { skip: ADDON && 'runs on the plain build' }, () => {
  const { runEach } = require('../helpers/child');
  const calls = [
    ['prefilter', 0, 'H, 4, 2, 0.5, S(96)'], ['prefilter', 4, 'S(96), 4, 2, 0.5, H'],
    ['prefilterDiff', 0, 'H, 4, 2, S(96)'], ['prefilterDiff', 3, 'S(96), 4, 2, H'],
    ['nextlevel', 0, 'H, 4, 2, S(96)'], ['nextlevel', 3, 'S(96), 4, 2, H'],
    ['getCubmap', 0, 'H, 4, 2, 0, S(768)'], ['getCubmap', 4, 'S(96), 4, 2, 0, H'],
    ['calcSH9', 0, 'H, 4, 2, S(108), S(192)'], ['calcSH9', 3, 'S(96), 4, 2, H, S(192)'],
    ['calcSH9', 4, 'S(96), 4, 2, S(108), H'], ['test1', 0, 'H, 4, 2'],
  ];
  const snippets = calls.map(([fn, , args]) => `
    let H;
    try { H = new Float32Array(new ArrayBuffer(2 ** 31)); } catch { out('no memory\\n'); }
    if (H) {
      const S = (n) => new ArrayBuffer(n);
      ibl.${fn}(${args});
      const touched = [0, 1, 2 ** 20, H.length - 1].some((i) => H[i] !== 0);
      if (touched) out('written\\n');
    }`);
  const outputs = runEach(snippets);
  calls.forEach(([fn, position], i) => {
    if (outputs[i] === 'no memory\n') return;
    const lines = outputs[i].split('\n').filter((l) => l && !/^(y=|complete!|scale=)/.test(l));
    assert.equal(lines.length, 1, `${fn}, buffer at ${position}: ${JSON.stringify(outputs[i])}`);
    assert.match(lines[0], new RegExp(`^param ${position} error`), `${fn}, buffer at ${position}`);
  });
});
