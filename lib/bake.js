'use strict';
// bake(input, options): from an .hdr or .exr panorama (or the built-in test
// pattern) to a folder of lighting assets. The module's functions run in a
// child process (lib/engine.js) so that their per-row progress lines, which
// they print on standard output, can be read and turned into progress
// events. Everything is written into a temporary folder beside the target,
// and put into place only when the whole bake has succeeded
// (lib/output-folder.js: an earlier bake's files are replaced, nothing else).
const fs = require('node:fs');
const path = require('node:path');
const { BakeError } = require('./errors');
const { spawnTied } = require('./lifeline');
const { LAYOUTS } = require('./cube-layout');
const { inspectOutput, makeTempDir, placeBake, completeInterrupted, GENERATOR } = require('./output-folder');
const { openInput, closeInput } = require('./input-file');
const { resolveTarget, checkTargetOptions } = require('./targets');

const ENGINE = path.join(__dirname, 'engine.js');
const VERSION = require('../package.json').version;
const EVENT = '\u001e';

const DEFAULTS = Object.freeze({
  out: 'ibl',
  levels: undefined,
  irradiance: [64, 32],
  size: [1024, 512],
  cube: 0,
  cubeLevels: 'base',
  cubeLayout: undefined, // 'gl' with the texel-centre kernels, 'module' with the seed ones
  target: undefined, // with format, resolved by lib/targets: the equirectangular .hdr chain by default
  format: undefined,
  kernels: 'texel-centre',
  texelFormat: undefined, // the target's first
  faceSize: undefined, // the target's rule
  ktx2Format: undefined, // the older name of texelFormat
  ktx2Size: undefined, // the older name of faceSize
  resample: false,
  exposure: 0,
  force: false,
  render: false,
  browser: undefined,
});

function parseSize(value, name) {
  let pair = value;
  if (typeof value === 'string') {
    const m = /^\s*(\d+)\s*[xX]\s*(\d+)\s*$/.exec(value);
    if (!m) throw new BakeError('usage', `${name} must be WIDTHxHEIGHT, for example 64x32 (got "${value}")`);
    pair = [Number(m[1]), Number(m[2])];
  }
  if (!Array.isArray(pair) || pair.length !== 2 || !pair.every((n) => Number.isInteger(n) && n >= 1)) {
    throw new BakeError('usage', `${name} must be two whole numbers of at least 1 (got ${JSON.stringify(value)})`);
  }
  return pair;
}

function parseInteger(value, name, min, max) {
  const n = typeof value === 'string' && /^\s*\d+\s*$/.test(value) ? Number(value) : value;
  if (!Number.isInteger(n) || n < min || n > max) {
    throw new BakeError('usage', `${name} must be a whole number from ${min} to ${max} (got ${JSON.stringify(value)})`);
  }
  return n;
}

// Checks and completes the options; throws a usage BakeError for any bad one.
function normalizeOptions(input, options = {}) {
  const known = new Set([...Object.keys(DEFAULTS), 'onEvent', 'signal']);
  for (const key of Object.keys(options)) {
    if (!known.has(key)) throw new BakeError('usage', `unknown option "${key}"`);
  }
  const o = { ...DEFAULTS };
  for (const [k, v] of Object.entries(options)) if (v !== undefined) o[k] = v;
  if (input !== null && input !== undefined && (typeof input !== 'string' || input === '')) {
    throw new BakeError('usage', 'the input must be a file path (or nothing, for the built-in test pattern)');
  }
  if (typeof o.out !== 'string' || o.out === '') throw new BakeError('usage', 'the output folder must be a path');
  if (o.levels !== undefined) o.levels = parseInteger(o.levels, 'levels', 1, 16);
  o.irradiance = parseSize(o.irradiance, 'irradiance size');
  if (o.irradiance[0] * o.irradiance[1] > 512 * 256) {
    throw new BakeError('usage', 'irradiance size must be at most 512 x 256 texels: its cost grows with the square of the texel count');
  }
  o.size = parseSize(o.size, 'pattern size');
  if (input && options.size !== undefined) throw new BakeError('usage', 'size applies to the built-in test pattern only, not to an input file');
  if (12 * o.size[0] * o.size[1] >= 2 ** 31) throw new BakeError('usage', 'pattern size is too large (12 x width x height must be under 2^31 bytes)');
  if (o.cube) {
    o.cube = parseInteger(o.cube, 'cube face size', 8, 1024);
    if (o.cube & (o.cube - 1)) throw new BakeError('usage', `cube face size must be a power of two from 8 to 1024 (got ${o.cube})`);
  } else {
    o.cube = 0;
  }
  if (o.cubeLevels !== 'base' && o.cubeLevels !== 'all') throw new BakeError('usage', 'cube levels must be "base" or "all"');
  if (o.kernels !== 'texel-centre' && o.kernels !== 'seed') {
    throw new BakeError('usage', `kernels must be "texel-centre" or "seed" (got ${JSON.stringify(o.kernels)})`);
  }
  const layoutAsked = o.cubeLayout !== undefined;
  if (!layoutAsked) o.cubeLayout = o.kernels === 'seed' ? 'module' : 'gl';
  if (!LAYOUTS.includes(o.cubeLayout)) throw new BakeError('usage', 'cube layout must be "module", "gl" or "three"');
  if (o.cubeLayout === 'module' && o.kernels !== 'seed') {
    throw new BakeError('usage', 'cube layout "module" is the layout of the seed kernels\' faces: use it with kernels "seed"');
  }
  if (!o.cube && (o.cubeLevels !== 'base' || layoutAsked)) {
    const asked = o.cubeLevels !== 'base' ? `cube levels "${o.cubeLevels}"` : `cube layout "${o.cubeLayout}"`;
    throw new BakeError('usage', `${asked} needs cube faces: give their size with --cube N (cube: N from the JavaScript API)`);
  }
  Object.assign(o, resolveTarget(o.target, o.format));
  checkTargetOptions(o, options);
  o.exposure = typeof o.exposure === 'string' && o.exposure.trim() !== '' ? Number(o.exposure) : o.exposure;
  if (typeof o.exposure !== 'number' || !Number.isFinite(o.exposure) || Math.abs(o.exposure) > 32) {
    throw new BakeError('usage', 'exposure must be a number of stops between -32 and 32');
  }
  o.resample = Boolean(o.resample);
  o.force = Boolean(o.force);
  o.render = Boolean(o.render);
  if (o.browser !== undefined && (typeof o.browser !== 'string' || o.browser === '')) throw new BakeError('usage', 'browser must be the path of a browser executable');
  if (o.onEvent !== undefined && typeof o.onEvent !== 'function') throw new BakeError('usage', 'onEvent must be a function');
  return o;
}

function removeTree(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch {
    // best effort: a leftover temporary folder is named as such
  }
}

const PROGRESS = /^y=(\d+) (-?[0-9.]+)%$/;
const COMPLETE = /^complete!( max=\{.*\})?$/;

// What a line the module printed means during `step` (the engine's current
// step, or null): progress of a step that runs row by row, its closing
// line, or, for anything else, a refusal, since the bake only makes calls
// that succeed silently or with progress.
function readModuleLine(step, line) {
  const rows = step ? step.rows : 0;
  const m = PROGRESS.exec(line);
  if (rows > 0 && m) return { progress: Math.min(1, Number(m[1]) / rows) };
  if (rows > 0 && COMPLETE.test(line)) return { complete: true };
  const where = step ? ` during "${step.label}"` : '';
  return { refusal: `the module refused a call${where}: ${line.trim()}` };
}

// Loads the native modules the engine will use, so that a missing one
// fails the bake with its one line before anything is made: the lighting
// module always, the six functions' module for the seed kernels and for
// the built-in pattern (test1).
function checkModules(input, kernels) {
  const native = require('./native');
  try {
    native.load('lighting');
    if (!input || kernels === 'seed') native.load('addon');
  } catch (err) {
    if (err instanceof native.NativeModuleError) throw new BakeError('failed', err.reason);
    throw err;
  }
}

// Runs the engine; resolves with its manifest or rejects with a BakeError.
// The opened input, if any, is the engine's file descriptor 3.
function runEngine(job, source, { onEvent, signal }) {
  return new Promise((resolve, reject) => {
    // The engine ends by itself when this process dies, however it dies.
    const stdio = ['pipe', 'pipe', 'pipe', source ? source.fd : 'ignore'];
    const child = spawnTied(process.execPath, [ENGINE, JSON.stringify(job)], { stdio });
    const send = (event) => { if (onEvent) onEvent(event); };
    let current = null;
    let result = null;
    let failure = null;
    let stderr = '';
    let pending = '';

    const fail = (error) => {
      if (!failure) failure = error;
      child.kill('SIGKILL');
    };
    const onAbort = () => fail(new BakeError('failed', 'the bake was interrupted'));
    if (signal) {
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    }

    const handleLine = (line) => {
      if (line.startsWith(EVENT)) {
        const event = JSON.parse(line.slice(1));
        if (event.type === 'step') current = event;
        if (event.type === 'done') {
          send({ type: 'progress', id: event.id, fraction: 1 });
          event.label = current && current.label;
          current = null;
        }
        if (event.type === 'result') { result = event.manifest; return; }
        if (event.type === 'error') { fail(new BakeError(event.kind, event.message)); return; }
        send(event);
        return;
      }
      // A line printed by the module.
      send({ type: 'module', line });
      const meaning = readModuleLine(current, line);
      if (meaning.progress !== undefined) send({ type: 'progress', id: current.id, fraction: meaning.progress });
      if (meaning.refusal) fail(new BakeError('failed', meaning.refusal));
    };

    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        if (!failure) handleLine(line);
      }
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', (err) => fail(new BakeError('failed', `cannot start the bake: ${err.message}`)));
    child.on('close', (code, sig) => {
      if (signal) signal.removeEventListener('abort', onAbort);
      if (!failure && pending) handleLine(pending);
      if (failure) return reject(failure);
      if (code === 0 && result) return resolve(result);
      // Ctrl-C on a terminal reaches the whole process group, the child too.
      if (sig === 'SIGINT') return reject(new BakeError('failed', 'the bake was interrupted'));
      const last = stderr.trim().split('\n').filter(Boolean).pop();
      reject(new BakeError('failed', `the bake stopped (${sig ? `signal ${sig}` : `exit ${code}`})${last ? `: ${last}` : ''}`));
    });
  });
}

async function bake(input, options = {}) {
  const o = normalizeOptions(input, options);
  const outDir = path.resolve(o.out);
  // Fail before creating anything when the input cannot be read.
  const source = input ? openInput(input) : null;
  try {
    return await bakeInto(outDir, input, source, o);
  } finally {
    if (source) closeInput(source);
  }
}

async function bakeInto(outDir, input, source, o) {
  checkModules(input, o.kernels);
  for (const text of completeInterrupted(outDir)) if (o.onEvent) o.onEvent({ type: 'note', text });
  const placing = { force: o.force, input };
  const tmpDir = makeTempDir(inspectOutput(outDir, placing));
  try {
    // The engine starts in a turn of the event loop of its own.
    await new Promise(setImmediate);
    const job = {
      input: input ? path.resolve(input) : null,
      ...(source ? { inputFd: 3, inputSize: source.size } : {}),
      patternSize: o.size,
      out: tmpDir,
      levels: o.levels,
      resample: o.resample,
      irradiance: o.irradiance,
      cube: o.cube,
      cubeLevels: o.cubeLevels,
      cubeLayout: o.cubeLayout,
      target: o.target,
      format: o.format,
      kernels: o.kernels,
      texelFormat: o.texelFormat,
      faceSize: o.faceSize,
      exposure: o.exposure,
      version: VERSION,
    };
    const manifest = await runEngine(job, source, o);
    // The viewer's renderer (a browser and a server) is loaded only for --render.
    if (o.render) await require('./viewer/render').addRender(tmpDir, manifest, o);
    try {
      placeBake(tmpDir, outDir, placing);
    } catch (err) {
      if (err instanceof BakeError) throw err;
      throw new BakeError('output', `cannot move the finished bake to ${outDir}: ${err.message}`);
    }
    return { outDir, ...manifest };
  } catch (err) {
    // A move cut short is completed by the next bake; anything else goes.
    if (!err.moving) removeTree(tmpDir);
    throw err;
  }
}

module.exports = { bake, normalizeOptions, readModuleLine, GENERATOR };
