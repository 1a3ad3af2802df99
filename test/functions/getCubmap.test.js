'use strict';
// getCubmap: one face of a cube map, its size chosen by the output's length.
// Every case runs on the module and on the reference build.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runCalls } = require('../helpers/printed');

const MODULES = ['ibl', 'reference'];

const outputSizeMessage = (bytes) => `out buffer size error：${bytes}, 应该是12的倍数把最起码。\n`;
const faceSizeMessage = (n) => `cubmap的宽度不能超过1024，不能小于8,要求的是 ${n}\n`;

// A source whose texel (i, j) holds (j, i, 1): a bilinear lookup then returns
// (column position, row position, 1), so a face texel tells where it sampled.
const W = 65;
const H = 33;
const GRADIENT = `globalThis.gradient = (() => {
  const a = new Float32Array(${W} * ${H} * 3);
  for (let i = 0; i < ${H}; i++) for (let j = 0; j < ${W}; j++) a.set([j, i, 1], (i * ${W} + j) * 3);
  return a.buffer;
})();
globalThis.face = (m, dir, n, fill = 0xa5) => {
  const o = new ArrayBuffer(12 * n * n);
  new Uint8Array(o).fill(fill);
  m.getCubmap(gradient, ${W}, ${H}, dir, o);
  return o;
};`;

// Direction of face texel (i, j) by the face table, in doubles, and the
// lookup position it maps to.
function expectedPosition(face, n, i, j) {
  const b = n / 2;
  const d = [
    [b, b - i, j - b],
    [b - j, b - i, b],
    [-b, b - i, b - j],
    [j - b, b - i, -b],
    [i - b, b, j - b],
    [b - i, -b, j - b],
  ][face];
  const l = Math.hypot(...d);
  const [x, y, z] = d.map((c) => c / l);
  return { u: Math.atan2(z, x) / (2 * Math.PI) + 0.5, v: Math.acos(y) / Math.PI };
}

test('every face size from its byte length; a one-colour source gives that colour everywhere', () => {
  const snippet = (m, dir, n) => `const src = f32([0.25, 1.5, 3, 0.25, 1.5, 3, 0.25, 1.5, 3, 0.25, 1.5, 3,
  0.25, 1.5, 3, 0.25, 1.5, 3, 0.25, 1.5, 3, 0.25, 1.5, 3]);
const o = new ArrayBuffer(${12 * n * n}); new Uint8Array(o).fill(0xa5);
${m}.getCubmap(src, 4, 2, ${dir}, o);
const t = new Float32Array(o); let wrong = 0;
for (let k = 0; k < t.length; k += 3) if (t[k] !== 0.25 || t[k + 1] !== 1.5 || t[k + 2] !== 3) wrong++;
report({ texels: t.length / 3, wrong });`;
  const cases = [];
  for (let n = 8; n <= 1024; n *= 2) cases.push([0, n]);
  for (let dir = 1; dir < 6; dir++) cases.push([dir, 16], [dir, 128]);
  const snippets = [];
  for (const m of MODULES) for (const [dir, n] of cases) snippets.push(snippet(m, dir, n));
  runCalls(snippets).forEach(({ printed, result }, k) => {
    const [dir, n] = cases[k % cases.length];
    assert.equal(printed, '', `face ${dir} size ${n}`);
    assert.deepEqual(result, { texels: n * n, wrong: 0 }, `face ${dir} size ${n}`);
  });
});

test('lengths that select no face print the size messages and leave the output alone', () => {
  const cases = [
    [100, outputSizeMessage(100)],
    [13, outputSizeMessage(13)],
    [0, faceSizeMessage(0)],
    [12, faceSizeMessage(1)],
    [12 * 65, faceSizeMessage(8)],
    [12 * 2048, faceSizeMessage(45)],
    [12 * 4095, faceSizeMessage(63)],
    [12 * 4194304, faceSizeMessage(2048)],
  ];
  const snippets = [];
  for (const m of MODULES) {
    for (const [bytes] of cases) {
      snippets.push(`const o = new ArrayBuffer(${bytes}); new Uint8Array(o).fill(0xa5);
${m}.getCubmap(gradient, ${W}, ${H}, 0, o);
report(untouched(o));`);
    }
  }
  runCalls(snippets, { shared: GRADIENT }).forEach(({ printed, result }, k) => {
    const [bytes, message] = cases[k % cases.length];
    assert.equal(printed, message, `${bytes} bytes`);
    assert.equal(result, true, `${bytes} bytes: output untouched`);
  });
});

test('each face samples the source along its texels\' directions', () => {
  const n = 16;
  const snippets = [];
  for (const m of MODULES) {
    for (let dir = 0; dir < 6; dir++) snippets.push(`report(floats(face(${m}, ${dir}, ${n})));`);
  }
  const results = runCalls(snippets, { shared: GRADIENT });
  results.forEach(({ printed, result }, k) => {
    const dir = k % 6;
    assert.equal(printed, '');
    for (let i = 0; i < n; i++) {
      for (let j = 0; j < n; j++) {
        const { u, v } = expectedPosition(dir, n, i, j);
        const [r, g, b] = result.slice((i * n + j) * 3, (i * n + j) * 3 + 3);
        const where = `face ${dir} texel (${i}, ${j})`;
        assert.ok(Math.abs(r - u * (W - 1)) < 1e-3, `${where}: column ${r}, expected ${u * (W - 1)}`);
        assert.ok(Math.abs(g - v * (H - 1)) < 1e-3, `${where}: row ${g}, expected ${v * (H - 1)}`);
        assert.equal(b, 1, where);
      }
    }
  });
  // The two builds agree to the byte.
  for (let dir = 0; dir < 6; dir++) assert.deepEqual(results[dir].result, results[6 + dir].result);
});

test('on a random source the two builds give the same bytes for every face, also in place', () => {
  const shared = `globalThis.noise = (() => {
  const { seededRandom } = require(${JSON.stringify(require.resolve('../helpers/random'))});
  const next = seededRandom(12345);
  const a = new Float32Array(96 * 48 * 3);
  for (let k = 0; k < a.length; k++) a[k] = Math.exp((next() - 0.5) * 12);
  return a.buffer;
})();`;
  const snippets = [];
  for (const m of MODULES) {
    for (let dir = 0; dir < 6; dir++) {
      snippets.push(`const o = new ArrayBuffer(12 * 64 * 64); ${m}.getCubmap(noise, 96, 48, ${dir}, o); report(hex(o));`);
    }
  }
  // A 16 x 16 source that is also the output of its own 16 x 16 face.
  for (const m of MODULES) {
    snippets.push(`const b = noise.slice(0, 12 * 16 * 16); ${m}.getCubmap(b, 16, 16, 1, b); report(hex(b));`);
  }
  const results = runCalls(snippets, { shared });
  for (let dir = 0; dir < 6; dir++) {
    assert.equal(results[dir].printed, '');
    assert.equal(results[dir].result, results[6 + dir].result, `face ${dir}`);
  }
  assert.equal(new Set(results.slice(0, 6).map((r) => r.result)).size, 6);
  assert.equal(results[12].printed, '');
  assert.equal(results[12].result, results[13].result, 'face written over its own source');
});

test('orientation: the corner of face 0, the seams around the horizon, the poles', () => {
  const n = 16;
  const b = n / 2;
  const snippets = [];
  for (const m of MODULES) {
    for (let dir = 0; dir < 6; dir++) snippets.push(`report(floats(face(${m}, ${dir}, ${n})));`);
  }
  const results = runCalls(snippets, { shared: GRADIENT });
  for (let m = 0; m < MODULES.length; m++) {
    const faces = results.slice(m * 6, m * 6 + 6).map((r) => r.result);
    const texel = (face, i, j) => faces[face].slice((i * n + j) * 3, (i * n + j) * 3 + 3);
    const u = (face, i, j) => texel(face, i, j)[0] / (W - 1);
    const v = (face, i, j) => texel(face, i, j)[1] / (H - 1);

    // Texel (0, 0) of face 0 looks along (1, 1, -1)/sqrt(3): u is 0.375
    // exactly, which lands on column 24 of 65 with no blend.
    assert.equal(texel(0, 0, 0)[0], 24);
    assert.ok(Math.abs(v(0, 0, 0) - Math.acos(1 / Math.sqrt(3)) / Math.PI) < 1e-6);

    // Around the horizon (row b looks at y = 0): face 3, 0, 1, 2 in turn, u
    // growing left to right, each face's first column one step past the
    // previous face's last column.
    for (const [prev, next] of [[3, 0], [0, 1], [1, 2], [2, 3]]) {
      const last = u(prev, b, n - 1);
      const first = u(next, b, 0);
      assert.ok(first > last && first - last < 0.02, `face ${prev} -> ${next}: ${last} then ${first}`);
    }
    const starts = { 0: 0.375, 1: 0.625, 2: 0.875, 3: 0.125 };
    for (const face of [0, 1, 2, 3]) {
      assert.ok(Math.abs(u(face, b, 0) - starts[face]) < 1e-6, `face ${face} starts at ${starts[face]}`);
      assert.ok(Math.abs(v(face, b, 0) - 0.5) < 1e-6, `face ${face} row ${b} is on the horizon`);
      assert.ok(v(face, 0, 0) < 0.5 && v(face, n - 1, 0) > 0.5, `face ${face} has +Y at its top`);
      for (let j = 1; j < n; j++) {
        // Face 2 holds the seam of the source: u reaches 1 at column b, then
        // starts again just above 0.
        if (face === 2 && j === b + 1) {
          assert.equal(texel(2, b, b)[0], W - 1);
          assert.ok(u(2, b, j) < 0.02);
          continue;
        }
        assert.ok(u(face, b, j) > u(face, b, j - 1), `face ${face} column ${j}`);
      }
    }

    // The centres of faces 4 and 5 sample the +Y and -Y poles: rows 0 and H-1.
    assert.equal(texel(4, b, b)[1], 0);
    assert.equal(texel(5, b, b)[1], H - 1);
    for (let k = 0; k < n * n; k++) {
      assert.ok(faces[4][k * 3 + 1] / (H - 1) < 0.5, 'face 4 looks up');
      assert.ok(faces[5][k * 3 + 1] / (H - 1) > 0.5, 'face 5 looks down');
    }
  }
});

test('the face index is truncated; faces outside 0 to 5 print "not implement!" and write nothing', () => {
  const snippets = [];
  for (const m of MODULES) {
    snippets.push(`report([hex(face(${m}, 2.9, 8)) === hex(face(${m}, 2, 8)),
  hex(face(${m}, -0.5, 8)) === hex(face(${m}, 0, 8)),
  hex(face(${m}, 5.99, 8)) === hex(face(${m}, 5, 8)),
  hex(face(${m}, 0, 8)) !== hex(face(${m}, 2, 8))]);`);
    for (const dir of ['6', '-1', 'NaN', '2 ** 32', 'Infinity', '-2147483648']) {
      snippets.push(`report(untouched(face(${m}, ${dir}, 8)));`);
    }
  }
  runCalls(snippets, { shared: GRADIENT }).forEach(({ printed, result }, k) => {
    if (k % 7 === 0) {
      assert.equal(printed, '');
      assert.deepEqual(result, [true, true, true, true]);
    } else {
      assert.equal(printed, 'not implement!\n');
      assert.equal(result, true);
    }
  });
});

test('argument messages, one per call, in argument order', () => {
  const src = 'new ArrayBuffer(96)';
  const out = 'new ArrayBuffer(768)';
  const cases = [
    [`'x', 4, 2, 0, ${out}`, 'param 0 error: ibuff {ArrayBuffer}\n'],
    [`${src}, '4', 2, 0, ${out}`, 'param 1 error: width {number}\n'],
    [`${src}, 4, undefined, 0, ${out}`, 'param 2 error: height {number}\n'],
    [`${src}, 4, 2, '0', ${out}`, 'param 3 error: dir{number}\n'],
    [`${src}, 4, 2, 0`, 'param 5 error: obuff {ArrayBuffer}\n'],
    [`${src}, 4, 2, 0, 768`, 'param 5 error: obuff {ArrayBuffer}\n'],
    [`${src}, 4, 2, 0, new Float32Array(192)`, ''],
  ];
  const snippets = [];
  for (const m of MODULES) for (const [args] of cases) snippets.push(`${m}.getCubmap(${args});`);
  runCalls(snippets).forEach(({ printed }, k) => {
    assert.equal(printed, cases[k % cases.length][1], cases[k % cases.length][0]);
  });
});

test('refusals of the module: empty or short sources and sizes beyond 2^31 bytes', () => {
  const sourceSize = (w, h) => `source size [${w} x ${h}] error! width and height must be at least 1\n`;
  // [width, height, source bytes, dir, output bytes, printed]
  const cases = [
    [0, 2, 96, 0, 768, sourceSize(0, 2)],
    [4, 0, 96, 3, 768, sourceSize(4, 0)],
    [-1, -1, 96, 5, 768, sourceSize(-1, -1)],
    ['NaN', 2, 96, 1, 768, sourceSize(-2147483648, 2)],
    [4, 2, 95, 0, 768, 'image buffer size [95] too small! should 96\n'],
    [1, 1, 11, 4, 768, 'image buffer size [11] too small! should 12\n'],
    [65536, 65536, 96, 0, 768,
      'image size [65536 x 65536] not supported! 12 x width x height must be under 2^31 bytes\n'],
    // The method's own checks come first.
    [0, 2, 96, 0, 100, outputSizeMessage(100)],
    [0, 2, 96, 0, 12, faceSizeMessage(1)],
    [0, 0, 0, 6, 768, 'not implement!\n'],
    [4, 2, 96, 0, 768, ''],
  ];
  const snippets = [];
  for (const m of MODULES) {
    for (const [w, h, inBytes, dir, outBytes] of cases) {
      snippets.push(`const o = new ArrayBuffer(${outBytes}); new Uint8Array(o).fill(0xa5);
${m}.getCubmap(new ArrayBuffer(${inBytes}), ${w}, ${h}, ${dir}, o);
report(untouched(o));`);
    }
  }
  runCalls(snippets).forEach(({ printed, result }, k) => {
    const [w, h, , , , message] = cases[k % cases.length];
    assert.equal(printed, message, `${w} x ${h}`);
    assert.equal(result, message !== '', `${w} x ${h}: output untouched exactly when refused`);
  });
});
