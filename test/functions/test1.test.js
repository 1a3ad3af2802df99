'use strict';
// test1(image, width, height): the built-in grey pattern, a cap around +Y
// and a spot on the horizon, rendered on the writing grid.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runEach } = require('../helpers/child');
const { withDefs } = require('../helpers/snippets');

const floatsOf = (text) => {
  const b = Buffer.from(text.slice(text.lastIndexOf('|') + 1).trim(), 'hex');
  return new Float32Array(b.buffer, b.byteOffset, b.length / 4);
};

test('rejected arguments print their message and leave the image untouched', () => {
  const need = 'param 0 error, need ArrayBuffer\n';
  const width = 'param 1 error: width {number}\n';
  const height = 'param 2 error: height {number}\n';
  const cases = [
    ['', need],
    ['undefined, 4, 2', need],
    ['null, 4, 2', need],
    ['96, 4, 2', need],
    ['"image", 4, 2', need],
    ['[0, 0, 0], 4, 2', need],
    ['img', width],
    ['img, "4", 2', width],
    ['img, 4n, 2', width],
    ['img, false, 2', width],
    ['img, new Number(4), 2', width],
    ['img, 4', height],
    ['img, 4, "2"', height],
    ['img, 4, null', height],
    ['img, 4, {}', height],
    ['img, "4", "2"', width],
  ];
  const got = runEach(withDefs(cases.map(([args]) => `
    const img = filled(96, 0xee);
    const r = ibl.test1(${args});
    out('|' + (r === undefined) + untouched(img, 0xee));`)));
  cases.forEach(([args, message], i) => {
    assert.equal(got[i], `${message}|truetrue`, `test1(${args})`);
  });
});

// The pattern value as the module computes it, in 32-bit floats.
function patternTexel(j, k, width, height) {
  const f = Math.fround, pi = f(Math.PI), twoPi = f(2 * Math.PI);
  const theta = f(f(j * f(1 / height)) * pi);
  const phi = f(f(f(k * f(1 / width)) - 0.5) * twoPi);
  const cap = f(f(f(Math.cos(theta)) * 5) - 4);
  const lobe = f(f(f(f(Math.sin(f(theta - pi))) * -4) * f(Math.cos(f(phi - 2.5)))) - 3);
  return f((cap > 0 ? cap : 0) + (lobe > 0 ? lobe : 0));
}

test('4 x 2: row 0 is 1, row 1 column 0 is -4 cos(2.5) - 3, columns 1 to 3 are 0', () => {
  const [text] = runEach(withDefs([`const a = filled(96, 0xee); ibl.test1(a, 4, 2); out('|' + hex(a));`]));
  assert.ok(text.startsWith('|'), 'test1 prints nothing');
  const v = floatsOf(text);
  const lobe = patternTexel(1, 0, 4, 2);
  assert.ok(Math.abs(lobe - (-4 * Math.cos(2.5) - 3)) < 1e-6);
  assert.deepEqual(Array.from(v), [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, lobe, lobe, lobe, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
});

test('sizes: truncated readings, texels beyond width x height and short images', () => {
  const got = runEach(withDefs([
    `const a = filled(120, 0xee); ibl.test1(a, 4, 2); out('|' + hex(a));`,
    // 3.9 reads as 3: three columns of each of the two rows.
    `const a = filled(120, 0xee); ibl.test1(a, 3.9, 2); out('|' + hex(a));`,
    `const a = filled(120, 0xee); ibl.test1(a, 3, 2); out('|' + hex(a));`,
    `const a = filled(120, 0xee); ibl.test1(a, 4, -1); out('|' + untouched(a, 0xee));`,
    `const a = filled(120, 0xee); ibl.test1(a, 0, 2); out('|' + untouched(a, 0xee));`,
    `const a = filled(120, 0xee); ibl.test1(a, NaN, 2); out('|' + untouched(a, 0xee));`,
    `const a = filled(120, 0xee); ibl.test1(a, 4, 2 ** 32 + 2); out('|' + untouched(a, 0xee));`,
    `const a = filled(95, 0xee); ibl.test1(a, 4, 2); out('|' + untouched(a, 0xee));`,
    `const a = filled(96, 0xee); ibl.test1(a, 4, 2); out('|' + hex(a));`,
  ]));
  assert.equal(got[0].length, 1 + 240);
  assert.ok(got[0].endsWith('ee'.repeat(24)), 'bytes past 4 x 2 texels are kept');
  assert.equal(got[1], got[2]);
  assert.ok(got[2].endsWith('ee'.repeat(48)));
  assert.deepEqual(got.slice(3, 8), ['|true', '|true', '|true', '|true',
    'image buffer size [95] too small! should 96\n|true']);
  assert.equal(got[8], got[0].slice(0, 1 + 192));
});

test('2048 x 1024: the cap covers rows 0 to 209, the lobe peaks at row 512 near column 1839', () => {
  const w = 2048, h = 1024;
  const [text] = runEach([`
    const a = new Float32Array(${w * h * 3}); ibl.test1(a, ${w}, ${h});
    let grey = true, inRange = true;
    for (let i = 0; i < a.length; i += 3) {
      if (a[i] !== a[i + 1] || a[i] !== a[i + 2]) grey = false;
      if (!(a[i] >= 0 && a[i] <= 1)) inRange = false;
    }
    // Per row: smallest and largest value, and the column of the largest.
    const rows = [];
    for (let r = 0; r < ${h}; r++) {
      let min = Infinity, max = -Infinity, at = -1;
      for (let c = 0; c < ${w}; c++) {
        const v = a[(r * ${w} + c) * 3];
        if (v < min) min = v;
        if (v > max) { max = v; at = c; }
      }
      rows.push([min, max, at]);
    }
    out(JSON.stringify({ grey, inRange, rows }));`]);
  const { grey, inRange, rows } = JSON.parse(text);
  assert.ok(grey, 'every channel of every texel holds the same value');
  assert.ok(inRange, 'every value lies in [0, 1]');
  assert.deepEqual(rows[0], [1, 1, 0]);
  for (let r = 0; r < 210; r++) {
    // The cap depends on the row alone: a uniform row shows no lobe in it.
    assert.ok(rows[r][0] > 0 && rows[r][0] === rows[r][1], `row ${r} is cap only`);
  }
  assert.deepEqual(rows[210], [0, 0, 0], 'row 210 is past the cap');
  for (let r = 210; r < h; r++) assert.ok(rows[r][0] === 0, `row ${r} has uncovered texels`);
  // Outside the cap the only non-zero texels are the lobe's, on the horizon.
  const lobeRows = rows.map(([, max], r) => (r >= 210 && max > 0 ? r : -1)).filter((r) => r >= 0);
  // The lobe needs sin(theta) > 0.75: rows strictly between h * asin(0.75) / pi
  // and h - that, about 276.5 to 747.5.
  const edge = (h * Math.asin(0.75)) / Math.PI;
  assert.ok(lobeRows.length > 0 && lobeRows[0] > edge && lobeRows[lobeRows.length - 1] < h - edge,
    `lobe rows ${lobeRows[0]} to ${lobeRows[lobeRows.length - 1]}`);
  const best = rows.slice(210).reduce((m, [, max]) => Math.max(m, max), 0);
  assert.equal(rows[512][1], best, 'the lobe peaks on row 512');
  assert.ok(Math.abs(rows[512][1] - 1) < 1e-5, `peak ${rows[512][1]}`);
  assert.equal(rows[512][2], Math.round(w * (0.5 + 2.5 / (2 * Math.PI))));
});
