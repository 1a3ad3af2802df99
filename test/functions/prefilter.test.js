'use strict';
// prefilter(inbuff, width, height, roughness, obuff): the GGX specular
// prefilter. Every call runs in a child process; its standard output is
// compared exactly.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runEach } = require('../helpers/child');
const { withDefs } = require('../helpers/snippets');

const progress = (height) => {
  let s = '';
  for (let y = 0; y < height; y++) {
    s += `y=${y} ${(Math.fround(Math.fround(y * 100) / height)).toFixed(6)}%\n`;
  }
  return s;
};

// Reads a printed "|<hex>" dump back into floats.
const floatsOf = (text) => {
  const hex = text.slice(text.lastIndexOf('|') + 1).trim();
  const b = Buffer.from(hex, 'hex');
  return new Float32Array(b.buffer, b.byteOffset, b.length / 4);
};

// Printed lines and output bytes are the same, except that any NaN matches
// any NaN.
const assertSameResult = (actual, expected, what) => {
  const head = (t) => t.slice(0, t.lastIndexOf('|'));
  assert.equal(head(actual), head(expected), `${what}: printed lines`);
  const a = floatsOf(actual), b = floatsOf(expected);
  assert.equal(a.length, b.length, `${what}: output length`);
  const ab = new Uint32Array(a.buffer, a.byteOffset, a.length);
  const bb = new Uint32Array(b.buffer, b.byteOffset, b.length);
  for (let i = 0; i < a.length; i++) {
    if (Number.isNaN(a[i]) && Number.isNaN(b[i])) continue;
    assert.equal(ab[i], bb[i], `${what}: float ${i} is ${a[i]}, expected ${b[i]}`);
  }
};

test('rejected arguments print their message, write nothing and stop at the first failure', () => {
  const need = 'param 0 error, need ArrayBuffer\n';
  const width = 'param 2 error: width {number}\n';
  const height = 'param 3 error: height {number}\n';
  const roughness = 'param 4 error: roughness {number}\n';
  const obuff = 'param 5 error: obuff {ArrayBuffer}\n';
  const cases = [
    ['', need],
    ['undefined, 4, 2, 0.5, o', need],
    ['null, 4, 2, 0.5, o', need],
    ['96, 4, 2, 0.5, o', need],
    ['"buffer", 4, 2, 0.5, o', need],
    ['[0, 0, 0], 4, 2, 0.5, o', need],
    ['{ byteLength: 96 }, 4, 2, 0.5, o', need],
    ['new SharedArrayBuffer(96), 4, 2, 0.5, o', need],
    ['img', width],
    ['img, "4", 2, 0.5, o', width],
    ['img, true, 2, 0.5, o', width],
    ['img, null, 2, 0.5, o', width],
    ['img, 4n, 2, 0.5, o', width],
    ['img, new Number(4), 2, 0.5, o', width],
    ['img, 4', height],
    ['img, 4, "2", 0.5, o', height],
    ['img, 4, [2], 0.5, o', height],
    ['img, 4, 2', roughness],
    ['img, 4, 2, "0.5", o', roughness],
    ['img, 4, 2, undefined, o', roughness],
    ['img, 4, 2, 0.5', obuff],
    ['img, 4, 2, 0.5, 96', obuff],
    ['img, 4, 2, 0.5, "o"', obuff],
    ['img, 4, 2, 0.5, [0, 0, 0]', obuff],
    // Only the first failing argument is reported.
    ['1, "4", "2", "x", 2', need],
    ['img, "4", "2", "x", 2', width],
    ['img, 4, "2", "x", 2', height],
  ];
  const got = runEach(withDefs(cases.map(([args]) => `
    const img = filled(96, 0x3f), o = filled(96, 0xee);
    const r = ibl.prefilter(${args});
    out('|' + (r === undefined) + untouched(img, 0x3f) + untouched(o, 0xee));`)));
  cases.forEach(([args, message], i) => {
    assert.equal(got[i], `${message}|truetruetrue`, `prefilter(${args})`);
  });
});

test('output buffer: one byte short is refused, exact and larger are written, extra bytes kept', () => {
  const got = runEach(withDefs([95, 96, 97, 200].map((bytes) => `
    const o = filled(${bytes}, 0xee);
    ibl.prefilter(noiseImage(4, 2), 4, 2, 0.5, o);
    out('|' + hex(o));`)));
  assert.equal(got[0], `out buffer size [95] too small! should 96 \n|${'ee'.repeat(95)}`);
  const exact = got[1];
  assert.match(exact, /^y=0 0\.000000%\ny=1 50\.000000%\ncomplete!\n\|[0-9a-f]{192}$/);
  assert.doesNotMatch(exact.slice(exact.indexOf('|')), /eeeeeeee/);
  assert.equal(got[2], exact + 'ee');
  assert.equal(got[3], exact + 'ee'.repeat(104));
});

test('input buffer shorter than the image is refused after the output check', () => {
  const got = runEach(withDefs([
    `const o = filled(96, 0xee); ibl.prefilter(noiseImage(4, 2).subarray(0, 23).slice(), 4, 2, 0.5, o); out('|' + untouched(o, 0xee));`,
    `const o = filled(96, 0xee); ibl.prefilter(new ArrayBuffer(0), 4, 2, 0.5, o); out('|' + untouched(o, 0xee));`,
    // Both short: the output's message comes first and alone.
    `const o = filled(95, 0xee); ibl.prefilter(new ArrayBuffer(0), 4, 2, 0.5, o); out('|' + untouched(o, 0xee));`,
    // Nothing is read when a dimension is below 1.
    `ibl.prefilter(new ArrayBuffer(0), 4, 0, 0.5, new ArrayBuffer(0));`,
    `ibl.prefilter(new ArrayBuffer(0), 0, 2, 0.5, new ArrayBuffer(0));`,
  ]));
  assert.deepEqual(got, [
    'image buffer size [92] too small! should 96\n|true',
    'image buffer size [0] too small! should 96\n|true',
    'out buffer size [95] too small! should 96 \n|true',
    'complete!\n',
    'y=0 0.000000%\ny=1 50.000000%\ncomplete!\n',
  ]);
});

test('progress: one line before each row, then complete!', () => {
  const got = runEach([
    'ibl.prefilter(new ArrayBuffer(48), 1, 4, 0.5, new ArrayBuffer(48));',
    'ibl.prefilter(new ArrayBuffer(36), 1, 3, 0.5, new ArrayBuffer(36));',
    'ibl.prefilter(new ArrayBuffer(84), 1, 7, 0.5, new ArrayBuffer(84));',
    'ibl.prefilter(new ArrayBuffer(0), 3, 0, 0.5, new ArrayBuffer(0));',
    'ibl.prefilter(new ArrayBuffer(0), 3, -2, 0.5, new ArrayBuffer(0));',
    'ibl.prefilter(new ArrayBuffer(0), 0, 3, 0.5, new ArrayBuffer(0));',
    'ibl.prefilter(new ArrayBuffer(0), -5, 2, 0.5, new ArrayBuffer(0));',
  ]);
  assert.equal(got[0], 'y=0 0.000000%\ny=1 25.000000%\ny=2 50.000000%\ny=3 75.000000%\ncomplete!\n');
  assert.equal(got[1], 'y=0 0.000000%\ny=1 33.333332%\ny=2 66.666664%\ncomplete!\n');
  assert.equal(got[2], progress(7) + 'complete!\n');
  assert.equal(got[3], 'complete!\n');
  assert.equal(got[4], 'complete!\n');
  assert.equal(got[5], 'y=0 0.000000%\ny=1 33.333332%\ny=2 66.666664%\ncomplete!\n');
  assert.equal(got[6], 'y=0 0.000000%\ny=1 50.000000%\ncomplete!\n');
});

// Input texel (i, j) = (j, i, 1): the bilinear lookup of this ramp returns its
// own column and row position, so each output texel shows where its lookup
// landed. At roughness 0 every half vector is the normal, so the lookup is at
// the texel's own direction: column position u * (w - 1), row position
// v * (h - 1), with u, v from the direction, not the texel itself.
test('roughness 0: each texel is the lookup of the input at its own direction', () => {
  const w = 16, h = 8;
  const [text] = runEach(withDefs([`
    const img = new Float32Array(${w * h * 3});
    for (let i = 0; i < ${h}; i++) for (let j = 0; j < ${w}; j++) img.set([j, i, 1], (i * ${w} + j) * 3);
    const o = new ArrayBuffer(${w * h * 12});
    ibl.prefilter(img, ${w}, ${h}, 0, o);
    out('|' + hex(o));`]));
  assert.ok(text.startsWith(progress(h) + 'complete!\n|'));
  const o = floatsOf(text);
  const f = Math.fround, pi = f(Math.PI), twoPi = f(2 * Math.PI);
  const invW = f(1 / w), invH = f(1 / h);
  let rowAcc = 0;
  for (let i = 0; i < h; i++) {
    const theta = f(rowAcc * pi);
    const sinTheta = f(Math.sin(theta)), cosTheta = f(Math.cos(theta));
    let colAcc = 0;
    for (let j = 0; j < w; j++) {
      const phi = f(f(colAcc - 0.5) * twoPi);
      const x = f(f(Math.cos(phi)) * sinTheta), z = f(f(Math.sin(phi)) * sinTheta);
      const k = (i * w + j) * 3;
      let column, row;
      if (i === 0) {
        // The pole: direction (0, 1, 0), read at u = 0.5 of row 0.
        column = (w - 1) / 2; row = 0;
      } else {
        column = (Math.atan2(z, x) / (2 * Math.PI) + 0.5) * (w - 1);
        row = (Math.acos(cosTheta) / Math.PI) * (h - 1);
      }
      assert.ok(Math.abs(o[k] - column) < 1e-4, `texel ${i},${j}: column ${o[k]}, expected ${column}`);
      assert.ok(Math.abs(o[k + 1] - row) < 1e-4, `texel ${i},${j}: row ${o[k + 1]}, expected ${row}`);
      assert.equal(o[k + 2], 1, `texel ${i},${j}: a constant channel stays exact`);
      colAcc = f(colAcc + invW);
    }
    rowAcc = f(rowAcc + invH);
  }
  // Column 0 of every row below the pole looks along -X from just past the
  // seam and reads the last column, not column 0.
  assert.ok(o[(3 * w) * 3] > w - 1.5);
});

test('roughness is squared: -0.5 gives the same bytes as 0.5; NaN gives NaN texels', () => {
  const run = (r) => `const o = new ArrayBuffer(${16 * 8 * 12});
    ibl.prefilter(noiseImage(16, 8, 7), 16, 8, ${r}, o); out('|' + hex(o));`;
  const got = runEach(withDefs([run(0.5), run(-0.5), run(0.25), run(0.1), run(Math.fround(0.1)), run(NaN)]));
  assert.equal(got[1], got[0]);
  assert.notEqual(got[2], got[0]);
  assert.equal(got[4], got[3], 'the roughness is read as a 32-bit float');
  assert.ok(floatsOf(got[5]).every(Number.isNaN));
});

test('a constant image stays constant at every roughness', () => {
  const got = runEach(withDefs([0, 0.3, 1].map((r) => `
    const o = new ArrayBuffer(${12 * 6 * 12});
    ibl.prefilter(new Float32Array(${12 * 6 * 3}).fill(2.5), 12, 6, ${r}, o); out('|' + hex(o));`)));
  for (const text of got) {
    for (const v of floatsOf(text)) assert.ok(Math.abs(v - 2.5) < 2.5e-5, `value ${v}`);
  }
});

test('row 0 is the pole: one value across the row, whatever the input row holds', () => {
  const w = 16, h = 8;
  const got = runEach(withDefs([0, 0.5, 1].map((r) => `
    const o = new ArrayBuffer(${w * h * 12});
    ibl.prefilter(noiseImage(${w}, ${h}, 3), ${w}, ${h}, ${r}, o); out('|' + hex(o));`)));
  for (const text of got) {
    const o = floatsOf(text);
    for (let c = 0; c < 3; c++) {
      const first = o[c];
      for (let j = 1; j < w; j++) {
        assert.ok(Math.abs(o[j * 3 + c] - first) <= 1e-6 * Math.abs(first), `row 0 column ${j}`);
      }
      const row1 = Array.from({ length: w }, (_, j) => o[(w + j) * 3 + c]);
      assert.ok(Math.max(...row1) - Math.min(...row1) > 1e-3, 'row 1 varies');
    }
  }
});

test('the same buffer as input and output: written texels feed the later ones', () => {
  const w = 8, h = 4;
  const got = runEach(withDefs([
    `const o = new ArrayBuffer(${w * h * 12}); ibl.prefilter(noiseImage(${w}, ${h}), ${w}, ${h}, 0.5, o); out('|' + hex(o));`,
    `const a = noiseImage(${w}, ${h}); ibl.prefilter(a, ${w}, ${h}, 0.5, a); out('|' + hex(a));`,
    `const a = noiseImage(${w}, ${h}); reference.prefilter(a, ${w}, ${h}, 0.5, a); out('|' + hex(a));`,
  ]));
  assert.ok(got[1].startsWith(progress(h) + 'complete!\n|'));
  const apart = floatsOf(got[0]), inPlace = floatsOf(got[1]);
  assert.deepEqual(Array.from(inPlace.subarray(0, 3)), Array.from(apart.subarray(0, 3)), 'texel 0 reads only the input');
  assert.notDeepEqual(Array.from(inPlace.subarray(w * 3)), Array.from(apart.subarray(w * 3)));
  assertSameResult(got[1], got[2], 'in place, against the literal single-threaded build');
});

test('same bytes and lines as the literal single-threaded build', () => {
  const call = (mod, w, h, r) => `const o = new ArrayBuffer(${w * h * 12});
    ${mod}.prefilter(noiseImage(${w}, ${h}, 11), ${w}, ${h}, ${r}, o); out('|' + hex(o));`;
  const sizes = [[33, 17, 0.3], [5, 3, 1], [1, 1, 0.7], [2, 9, 0], [25, 24, 0.2]];
  const got = runEach(withDefs(sizes.flatMap(([w, h, r]) => [call('ibl', w, h, r), call('reference', w, h, r)])));
  sizes.forEach(([w, h, r], i) => {
    assert.ok(got[2 * i].startsWith(progress(h) + 'complete!\n|'));
    assertSameResult(got[2 * i], got[2 * i + 1], `${w} x ${h} at roughness ${r}`);
  });
});

// Near the -Y pole a reflected direction can round to a y just below -1
// (on a constant 25 x 24 image at roughness 0.2, for texel (23, 21)); it is
// looked up at the pole instead of giving an arc cosine of NaN, so a
// constant image stays constant everywhere.
test('a reflected direction rounded past the pole is looked up at the pole', () => {
  const w = 25, h = 24;
  const call = (mod) => `const o = new ArrayBuffer(${w * h * 12});
    ${mod}.prefilter(new Float32Array(${w * h * 3}).fill(1), ${w}, ${h}, 0.2, o); out('|' + hex(o));`;
  const got = runEach(withDefs([call('ibl'), call('reference')]));
  assertSameResult(got[0], got[1], 'against the literal single-threaded build');
  const o = floatsOf(got[0]);
  for (let k = 0; k < o.length; k += 3) {
    assert.ok(Math.abs(o[k] - 1) < 1e-5 && o[k] === o[k + 1] && o[k] === o[k + 2], `texel ${k / 3}: ${o[k]}`);
  }
});
