'use strict';
// The texel-centre lighting kernels (lighting.node, found by lib/native.js) as a
// Promise API; docs/lighting.md documents it.
//
// Every function checks its arguments, runs its kernel on the module's own
// threads and settles a Promise: bad arguments reject with a TypeError or a
// RangeError that names them, an AbortSignal rejects with an Error named
// AbortError. Nothing is printed and nothing blocks the script thread for
// long: an input array the module did not make is copied into the module's
// storage in slices of a millisecond or two, between turns of the event
// loop; arrays the module returned are read in place.
const { types } = require('node:util');
const native = require('./native').load('lighting');

const { limits } = native;

// What a typed array really is, from the engine's own accessors, taken
// before any caller's code runs: an own `length`, a subclass getter or a
// `buffer` that lies cannot change what is measured and read. Views of
// the caller's array are made over its buffer, never with its subarray()
// (which a subclass may replace, along with the constructor it uses).
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const accessor = (key) => Function.prototype.call.bind(Object.getOwnPropertyDescriptor(TypedArrayPrototype, key).get);
const lengthOf = accessor('length');
const bufferOf = accessor('buffer');
const byteOffsetOf = accessor('byteOffset');
const kindOf = accessor(Symbol.toStringTag);
const copyInto = Function.prototype.call.bind(TypedArrayPrototype.set);
const COPY_SLICE = 1 << 19; // floats copied per turn of the event loop (2 MiB)
const DEFAULT_IRRADIANCE = Object.freeze({ width: 64, height: 32 });
const DEFAULT_TABLE_SIZE = 256;

// ---- argument checks ----

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (types.isTypedArray(value)) return `a ${kindOf(value)}`;
  if (typeof value === 'object') return 'an object';
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 20 ? `${value.slice(0, 20)}...` : value)}`;
  if (typeof value === 'function') return 'a function';
  return `${typeof value} ${String(value)}`;
}

function integer(value, name, min, max) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a whole number (got ${describe(value)})`);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new RangeError(`${name} must be a whole number from ${min} to ${max} (got ${value})`);
  }
  return value;
}

function checkTexels(width, height, name) {
  if (width * height > limits.maxTexels) {
    throw new RangeError(`${name} is ${width} x ${height} texels; at most 2^28 (${limits.maxTexels}) are supported`);
  }
}

// Checks { width, height, data } and returns it as plain fields.
function readImage(image, name = 'image') {
  if (image === null || typeof image !== 'object' || types.isTypedArray(image)) {
    throw new TypeError(`${name} must be an object { width, height, data } (got ${describe(image)})`);
  }
  const width = integer(image.width, `${name}.width`, 1, limits.maxSide);
  const height = integer(image.height, `${name}.height`, 1, limits.maxSide);
  checkTexels(width, height, name);
  const { data } = image;
  if (!types.isFloat32Array(data)) {
    throw new TypeError(`${name}.data must be a Float32Array of RGB texels (got ${describe(data)})`);
  }
  if (types.isSharedArrayBuffer(bufferOf(data))) {
    throw new TypeError(`${name}.data must not be backed by a SharedArrayBuffer: another thread could change it during the call`);
  }
  if (native.detached(bufferOf(data))) throw new TypeError(`${name}.data is detached`);
  const floats = width * height * 3;
  if (lengthOf(data) !== floats) {
    throw new RangeError(`${name}.data has ${lengthOf(data)} floats; a ${width} x ${height} image needs ${floats} (width * height * 3)`);
  }
  return { width, height, data, name };
}

// The options object: only the listed keys, plus onProgress and signal.
// Each is read once (a getter could change its answer); the call uses what
// was read.
function readOptions(given, fn, keys) {
  if (given === undefined) given = {};
  if (given === null || typeof given !== 'object' || Array.isArray(given)) {
    throw new TypeError(`${fn}: options must be an object (got ${describe(given)})`);
  }
  const known = new Set([...keys, 'onProgress', 'signal']);
  for (const key of Object.keys(given)) {
    if (!known.has(key)) throw new TypeError(`${fn}: unknown option "${key}" (known: ${[...known].join(', ')})`);
  }
  const options = {};
  for (const key of known) options[key] = given[key];
  const { onProgress, signal } = options;
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new TypeError(`options.onProgress must be a function (got ${describe(onProgress)})`);
  }
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw new TypeError(`options.signal must be an AbortSignal (got ${describe(signal)})`);
  }
  return options;
}

function optionalInteger(options, key, min, max, fallback) {
  return options[key] === undefined ? fallback : integer(options[key], `options.${key}`, min, max);
}

function roughnessOf(options) {
  const r = options.roughness;
  if (typeof r !== 'number') throw new TypeError(`options.roughness must be a number from 0 to 1 (got ${describe(r)})`);
  if (!(r >= 0 && r <= 1)) throw new RangeError(`options.roughness must be from 0 to 1 (got ${r})`);
  return r;
}

function faceSizeOf(options) {
  if (options.faceSize === undefined) throw new TypeError('options.faceSize is required');
  return integer(options.faceSize, 'options.faceSize', 1, limits.maxFaceSize);
}

// ---- running a call ----

function abortError(signal) {
  const error = new Error('the call was aborted');
  error.name = 'AbortError';
  if (signal && signal.reason !== undefined) error.cause = signal.reason;
  return error;
}

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// The input as the module's own storage: itself when the module made it,
// otherwise a copy. The storage is made and its pages touched on a worker;
// then the script thread copies slice by slice, one slice per turn of the
// event loop. The caller's array is looked at again before every slice, so
// one detached or resized meanwhile is refused.
async function ownData(image, signal, always = false) {
  const { data, name } = image;
  if (!always && native.owns(data)) return data;
  const n = lengthOf(data);
  const [allocated, cancel] = native.allocate(n);
  const onAbort = () => cancel();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  let copy;
  try {
    copy = await allocated;
  } catch (err) {
    if (signal && signal.aborted) throw abortError(signal);
    throw err;
  } finally {
    if (signal) signal.removeEventListener('abort', onAbort);
  }
  for (let at = 0; at < n; at += COPY_SLICE) {
    if (at > 0) await nextTurn();
    if (signal && signal.aborted) throw abortError(signal);
    if (native.detached(bufferOf(data))) throw new TypeError(`${name}.data was detached while it was being read`);
    if (lengthOf(data) !== n) throw new RangeError(`${name}.data changed length while it was being read`);
    const slice = new Float32Array(bufferOf(data), byteOffsetOf(data) + 4 * at, Math.min(COPY_SLICE, n - at));
    copyInto(copy, slice, at);
  }
  return copy;
}

// Runs one native call: start(data, report) returns [promise, cancel].
async function run(options, image, start) {
  const { signal, onProgress } = options;
  if (signal && signal.aborted) throw abortError(signal);
  const data = image ? await ownData(image, signal) : null;
  let last = 0;
  let settled = false;
  let callbackError = null;
  let cancel = () => {};
  const report = (fraction) => {
    if (settled || callbackError || !onProgress || !(fraction > last)) return;
    last = Math.min(1, fraction);
    try {
      onProgress(last);
    } catch (err) {
      callbackError = err;
      cancel();
    }
  };
  const started = start(data, report);
  cancel = started[1];
  const onAbort = () => cancel();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  let result;
  try {
    result = await started[0];
  } catch (err) {
    if (callbackError) throw callbackError;
    if (signal && signal.aborted) throw abortError(signal);
    throw err;
  } finally {
    settled = true;
    if (signal) signal.removeEventListener('abort', onAbort);
  }
  if (callbackError) throw callbackError;
  if (signal && signal.aborted) throw abortError(signal);
  if (onProgress && last < 1) onProgress(1);
  return result;
}

// ---- the functions ----

async function specular(image, options) {
  const o = readOptions(options, 'specular', ['roughness', 'width', 'height', 'samples']);
  const src = readImage(image);
  const roughness = roughnessOf(o);
  const width = optionalInteger(o, 'width', 1, limits.maxSide, src.width);
  const height = optionalInteger(o, 'height', 1, limits.maxSide, src.height);
  checkTexels(width, height, 'the output');
  const samples = optionalInteger(o, 'samples', 1, limits.maxSamples, 0);
  const data = await run(o, src, (d, report) =>
    native.specular(d, src.width, src.height, roughness, samples, width, height, report));
  return { width, height, data };
}

async function specularCube(image, options) {
  const o = readOptions(options, 'specularCube', ['roughness', 'faceSize', 'samples']);
  const src = readImage(image);
  const roughness = roughnessOf(o);
  const faceSize = faceSizeOf(o);
  const samples = optionalInteger(o, 'samples', 1, limits.maxSamples, 0);
  const data = await run(o, src, (d, report) =>
    native.specularCube(d, src.width, src.height, roughness, samples, faceSize, report));
  return { faceSize, data };
}

async function irradiance(image, options) {
  const o = readOptions(options, 'irradiance', ['width', 'height']);
  const src = readImage(image);
  const width = optionalInteger(o, 'width', 1, limits.maxSide, DEFAULT_IRRADIANCE.width);
  const height = optionalInteger(o, 'height', 1, limits.maxSide, DEFAULT_IRRADIANCE.height);
  checkTexels(width, height, 'the output');
  const data = await run(o, src, (d, report) => native.irradiance(d, src.width, src.height, width, height, report));
  return { width, height, data };
}

async function irradianceCube(image, options) {
  const o = readOptions(options, 'irradianceCube', ['faceSize']);
  const src = readImage(image);
  const faceSize = faceSizeOf(o);
  const data = await run(o, src, (d, report) => native.irradianceCube(d, src.width, src.height, faceSize, report));
  return { faceSize, data };
}

async function cubeFaces(image, options) {
  const o = readOptions(options, 'cubeFaces', ['faceSize']);
  const src = readImage(image);
  const faceSize = faceSizeOf(o);
  const data = await run(o, src, (d, report) => native.cubeFaces(d, src.width, src.height, faceSize, report));
  return { faceSize, data };
}

// Cosine-lobe convolution of the radiance bands over pi: irradiance / pi.
const BAND_TO_IRRADIANCE = [1, 2 / 3, 2 / 3, 2 / 3, 1 / 4, 1 / 4, 1 / 4, 1 / 4, 1 / 4];

async function sphericalHarmonics(image, options) {
  const o = readOptions(options, 'sphericalHarmonics', []);
  const src = readImage(image);
  const coefficients = await run(o, src, (d, report) => native.sphericalHarmonics(d, src.width, src.height, report));
  return {
    coefficients,
    irradianceCoefficients: coefficients.map((v, k) => v * BAND_TO_IRRADIANCE[Math.floor(k / 3)]),
  };
}

// Halvings (each side to ceil(side / 2)) from width x height down to 1 x 1.
function halvingsToOne(width, height) {
  let n = 0;
  for (let w = width, h = height; w > 1 || h > 1; w = Math.ceil(w / 2), h = Math.ceil(h / 2)) n += 1;
  return n;
}

async function reduce(image, options) {
  const o = readOptions(options, 'reduce', ['times', 'keep']);
  const src = readImage(image);
  const times = optionalInteger(o, 'times', 1, Math.max(1, halvingsToOne(src.width, src.height)), 1);
  if (o.keep !== undefined && typeof o.keep !== 'boolean') throw new TypeError(`options.keep must be true or false (got ${describe(o.keep)})`);
  const keep = o.keep !== false;
  let width = src.width, height = src.height;
  for (let k = 0; k < times; ++k) { width = Math.ceil(width / 2); height = Math.ceil(height / 2); }
  const data = await run(o, src, (d, report) => native.reduce(d, src.width, src.height, times, report, keep));
  return { width, height, data };
}

// A copy of the image in the module's storage, which later calls read in
// place instead of copying it again: worth it for an image passed to
// several calls.
async function copy(image, options) {
  const o = readOptions(options, 'copy', []);
  const src = readImage(image);
  if (o.signal && o.signal.aborted) throw abortError(o.signal);
  const data = await ownData(src, o.signal, true);
  if (o.onProgress) o.onProgress(1);
  return { width: src.width, height: src.height, data };
}

// Gives the storage of a result back at once instead of when the collector
// gets to the array: the array and every view of its buffer are empty
// afterwards. Anything that is not a whole
// result of the module is left alone. Returns whether storage was released.
function release(data) {
  return types.isFloat32Array(data) && native.release(data);
}

async function brdfTable(options) {
  const o = readOptions(options, 'brdfTable', ['size', 'samples']);
  const size = optionalInteger(o, 'size', 1, limits.maxTableSize, DEFAULT_TABLE_SIZE);
  const samples = optionalInteger(o, 'samples', 1, limits.maxSamples, 0);
  const data = await run(o, null, (d, report) => native.brdfTable(size, samples, report));
  return { size, data };
}

module.exports = {
  specular,
  specularCube,
  irradiance,
  irradianceCube,
  sphericalHarmonics,
  cubeFaces,
  reduce,
  brdfTable,
  copy,
  release,
  limits: Object.freeze({ ...limits }),
};
