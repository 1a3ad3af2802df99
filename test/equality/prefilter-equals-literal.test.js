'use strict';
// The threaded, vectorised prefilter against the literal one-thread build:
// the same output bytes (any NaN equal to any NaN) and the same printed
// lines, on hostile images, odd and tiny sizes and several roughness values,
// with one thread and with many, on every vector path this CPU can run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runScript } = require('../helpers/child');

// Shared by every child: a seeded image generator and a digest of an output
// buffer with every NaN made the same.
const library = `
const crypto = require('node:crypto');
const { seededRandom } = require(${JSON.stringify(require.resolve('../helpers/random'))});
// kind 'tame': finite values of moderate size (zero-weight samples may be
// skipped); 'huge': finite, with values whose blends overflow; 'wild': also
// NaN, infinities, negative zeros and denormals.
function image(width, height, kind, seed) {
  const next = seededRandom(seed);
  const data = new Float32Array(Math.max(0, width * height * 3));
  for (let i = 0; i < data.length; i++) {
    const r = next();
    let v = next() * 8 - 2;
    if (kind === 'wild') {
      if (r < 0.02) v = NaN;
      else if (r < 0.04) v = Infinity;
      else if (r < 0.06) v = -Infinity;
      else if (r < 0.09) v = (next() < 0.5 ? -3e38 : 3e38);
      else if (r < 0.12) v = next() * 1e-40;
      else if (r < 0.14) v = -0;
    } else if (kind === 'huge') {
      // Finite, but blends of neighbours overflow to infinity.
      if (r < 0.3) v = (next() < 0.5 ? -3e38 : 3e38);
    } else if (r < 0.05) {
      v = next() * 1e-40;
    }
    data[i] = v;
  }
  return data;
}
function digest(floats) {
  const copy = new Float32Array(floats);
  const bits = new Uint32Array(copy.buffer);
  for (let i = 0; i < copy.length; i++) if (Number.isNaN(copy[i])) bits[i] = 0x7fc00000;
  return crypto.createHash('sha256').update(new Uint8Array(copy.buffer)).digest('hex');
}
// One call: fresh buffers, the call's own lines, then the output digest.
function call(mod, c) {
  const [width, height, roughness, kind, seed] = c;
  const input = image(width, height, kind, seed);
  if (c.inPlace) {
    mod.prefilter(input.buffer, width, height, roughness, input.buffer);
    out('digest ' + digest(input) + '\\n');
    return;
  }
  // Four spare texels after the image, which must keep their pattern.
  const output = new Float32Array(Math.max(0, width * height * 3) + 12).fill(-7.25);
  const outBuffer = c.shortOutput ? new ArrayBuffer(Math.max(0, width * height * 12 - 1)) : output.buffer;
  mod.prefilter(input.buffer, width, height, roughness, outBuffer);
  out('digest ' + digest(output) + '\\n');
}
`;

const roughnessValues = [0, 0.5, 1, -0.3, NaN];
const cases = [];
// Tiny and odd sizes, every roughness, both kinds of image.
for (const [width, height] of [[1, 1], [3, 2], [5, 7], [2, 1], [1, 4], [9, 3]]) {
  for (const roughness of roughnessValues) {
    for (const kind of ['tame', 'huge', 'wild']) cases.push([width, height, roughness, kind, cases.length + 1]);
  }
}
// Enough texels for threads, rows cut into spans, partial vector blocks.
for (const [width, height] of [[130, 2], [17, 16], [40, 9]]) {
  for (const roughness of [0.5, 1, NaN]) {
    for (const kind of ['tame', 'huge', 'wild']) cases.push([width, height, roughness, kind, cases.length + 1]);
  }
}
// At 25 x 24 and roughness 0.2 a reflected direction rounds a step past the
// -Y pole (texel 21 of row 23) and is looked up at the pole.
cases.push([25, 24, 0.2, 'tame', 900], [25, 24, 0.2, 'wild', 899]);
cases.push([33, 8, 2.5, 'tame', 901], [24, 11, 1e-20, 'wild', 902], [0, 3, 0.5, 'tame', 903], [4, 0, 0.5, 'tame', 904]);
// The same buffer as input and output: texels already written are read back.
const inPlace = Object.assign([23, 12, 0.7, 'tame', 905], { inPlace: true });
const inPlaceWild = Object.assign([6, 5, 0.4, 'wild', 906], { inPlace: true });
const shortOutput = Object.assign([6, 5, 0.4, 'tame', 907], { shortOutput: true });
cases.push(inPlace, inPlaceWild, shortOutput);

const MARK = '\u0002--case--\u0002\n';

// Runs every case with module `which` in one child and returns each case's
// standard output (its printed lines followed by its output digest).
function runCases(which, env) {
  const list = JSON.stringify(cases.map((c) => ({ c, inPlace: !!c.inPlace, shortOutput: !!c.shortOutput })));
  const body = `${library}
for (const { c, inPlace, shortOutput } of ${list.replace(/null/g, 'NaN')}) {
  call(${which}, Object.assign(c, { inPlace, shortOutput }));
  out(${JSON.stringify(MARK)});
}`;
  const r = runScript(body, { env });
  assert.equal(r.status, 0, r.stderr);
  const parts = r.stdout.split(MARK);
  parts.pop();
  assert.equal(parts.length, cases.length);
  return parts;
}

const expected = runCases('reference', {});

const settings = [
  ['many threads, widest vectors', {}],
  ['one thread', { LATLONG_IBL_THREADS: '1' }],
  ['two threads', { LATLONG_IBL_THREADS: '2' }],
  ['portable vectors', { LATLONG_IBL_SIMD: 'generic' }],
  ['scalar path', { LATLONG_IBL_SIMD: 'scalar', LATLONG_IBL_THREADS: '3' }],
  ['vectors with the C library arc cosine and atan2', { LATLONG_IBL_SIMD: 'library' }],
];

for (const [label, env] of settings) {
  test(`prefilter matches the reference byte for byte and line for line: ${label}`, () => {
    const actual = runCases('ibl', env);
    for (let i = 0; i < cases.length; i++) {
      const c = cases[i];
      assert.equal(actual[i], expected[i], `case ${JSON.stringify(c)} (width, height, roughness, image, seed)`);
    }
  });
}

test('the reference output is not trivial', () => {
  // Guards the comparison above: distinct images give distinct digests, and
  // progress lines are present.
  const digests = new Set(expected.map((text) => text.slice(text.lastIndexOf('digest'))));
  assert.ok(digests.size > cases.length / 2);
  assert.match(expected[cases.length - 5], /y=0 0\.000000%\ny=1 /);
  assert.match(expected[cases.length - 1], /too small/);
});
