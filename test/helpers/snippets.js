'use strict';
// Definitions prepended to child snippets (see child.js): small images and
// byte dumps, so that a snippet can print what a call left in its buffers.
const DEFS = `
const bytesOf = (b) => new Uint8Array(ArrayBuffer.isView(b) ? b.buffer : b);
const hex = (b) => Buffer.from(bytesOf(b)).toString('hex');
// Deterministic pseudo-random image of w x h texels, values in [0, 4).
const noiseImage = (w, h, seed = 1) => {
  const a = new Float32Array(w * h * 3);
  let s = seed >>> 0;
  for (let i = 0; i < a.length; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    a[i] = (s / 4294967296) * 4;
  }
  return a;
};
const filled = (bytes, value) => new Uint8Array(bytes).fill(value).buffer;
const untouched = (b, value) => bytesOf(b).every((x) => x === value);
`;

// Wraps each snippet with the definitions.
const withDefs = (snippets) => snippets.map((s) => DEFS + s);

module.exports = { DEFS, withDefs };
