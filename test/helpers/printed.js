'use strict';
// Runs snippets in one child process and separates, for each, what the module
// printed from the values the snippet reports back with report(value).
// Snippets also get floats(buffer) (the whole Float32 values, NaN and -0 spelled
// out so that they survive JSON), hex(buffer) (the exact bytes), f32(array)
// (a new ArrayBuffer holding the given floats), fromHex(text, bytes) and
// untouched(buffer).
const { runEach } = require('./child');

const REPORT = '\u0002';

const tools = `
globalThis.report = (value) => out(${JSON.stringify(REPORT)} + JSON.stringify(value));
globalThis.bufferOf = (b) => (b instanceof ArrayBuffer ? b : b.buffer);
globalThis.floats = (b) => Array.from(new Float32Array(bufferOf(b), 0, bufferOf(b).byteLength >> 2),
  (v) => (Number.isNaN(v) ? 'NaN' : Object.is(v, -0) ? '-0' : v));
globalThis.hex = (b) => Buffer.from(bufferOf(b)).toString('hex');
// True when every byte of the buffer is still the fill byte.
globalThis.untouched = (b, fill = 0xa5) => Buffer.from(bufferOf(b)).equals(Buffer.alloc(bufferOf(b).byteLength, fill));
globalThis.f32 = (values) => new Float32Array(values).buffer;
// A new ArrayBuffer of \`bytes\` bytes (default: all of them) from a hex string.
globalThis.fromHex = (text, bytes) => {
  const data = Buffer.from(text, 'hex');
  const b = new ArrayBuffer(bytes === undefined ? data.length : bytes);
  new Uint8Array(b).set(data.subarray(0, b.byteLength));
  return b;
};
`;

// Returns [{ printed, result }] in snippet order; result is undefined when a
// snippet reports nothing. `shared` runs first, once: data that several
// snippets use goes there as globals, since the child's script is passed on
// its command line and must stay short.
function runCalls(snippets, { shared = '', ...options } = {}) {
  const parts = runEach([tools + shared, ...snippets], options);
  return parts.slice(1).map((stdout) => {
    const at = stdout.indexOf(REPORT);
    if (at < 0) return { printed: stdout, result: undefined };
    return { printed: stdout.slice(0, at), result: JSON.parse(stdout.slice(at + 1)) };
  });
}

// Float32 rounding of a double, for expected values computed in the test.
const f = Math.fround;

// The bytes of float32 values as a hex string (NaN payloads kept).
const toHex = (values) => Buffer.from(new Float32Array(values).buffer).toString('hex');

module.exports = { runCalls, f, toHex };
