'use strict';
// Frames of engines: how an engine's lookup direction relates to the bake's
// own frame (y up, +X the middle of the panorama's horizon, u growing
// towards +Z). A frame is a 3 x 3 signed permutation matrix M, rows first:
// an engine that looks along e must see the bake's radiance along M e.
// Mirrors, exchanges of axes and quarter turns about +Y are all of that
// kind, so a cube face texel of the engine lands exactly on a face texel of
// the bake's cube, and a column of an equirectangular image on a column:
// orienting is a permutation of texels, with no resampling.
//
// Cubes are in GL order +X, -X, +Y, -Y, +Z, -Z, each face's rows top first
// as a cube-map upload takes them; images are the bake's equirectangular
// layout (texel centres, row 0 at +Y).
const { K } = require('../sh');

const IDENTITY = Object.freeze([[1, 0, 0], [0, 1, 0], [0, 0, 1]]);
// The engine's +X is the bake's -X.
const MIRROR_X = Object.freeze([[-1, 0, 0], [0, 1, 0], [0, 0, 1]]);
// The engine's +X is the bake's +Z and its +Z the bake's +X.
const SWAP_XZ = Object.freeze([[0, 0, 1], [0, 1, 0], [1, 0, 0]]);

// A turn about +Y by quarters x 90 degrees, from +X towards +Z: the engine's
// +X is the bake's direction at azimuth quarters x 90 degrees.
function turnY(quarters) {
  const q = ((quarters % 4) + 4) % 4;
  const c = [1, 0, -1, 0][q], s = [0, 1, 0, -1][q];
  return [[c, 0, -s], [0, 1, 0], [s, 0, c]];
}

// The frame that applies b, then a: e -> a (b e).
function compose(a, b) {
  return [0, 1, 2].map((r) => [0, 1, 2].map((c) => a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c]));
}

function apply(m, v) {
  return [0, 1, 2].map((r) => m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2]);
}

function isIdentity(m) {
  return m.every((row, r) => row.every((v, c) => v === (r === c ? 1 : 0)));
}

function checkFrame(m) {
  const ok = Array.isArray(m) && m.length === 3 && m.every((row) => Array.isArray(row) && row.length === 3 &&
    row.every((v) => v === 0 || v === 1 || v === -1) && row.filter((v) => v !== 0).length === 1) &&
    [0, 1, 2].every((c) => m.filter((row) => row[c] !== 0).length === 1);
  if (!ok) throw new Error(`a frame must be a 3 x 3 signed permutation matrix (got ${JSON.stringify(m)})`);
}

// Face texel (i, j) of an n x n face as whole numbers: (sc, tc) =
// (2j + 1 - n, 2i + 1 - n), |major axis| = n, by the GL face table.
const FACE_DIRECTION = [
  (sc, tc, n) => [n, -tc, -sc], (sc, tc, n) => [-n, -tc, sc],
  (sc, tc, n) => [sc, n, tc], (sc, tc, n) => [sc, -n, -tc],
  (sc, tc, n) => [sc, -tc, n], (sc, tc, n) => [-sc, -tc, -n],
];

// The face and texel a direction of whole numbers with one component +-n
// falls on (the GL face selection, exact).
function faceTexel(d, n) {
  const [x, y, z] = d;
  let face, sc, tc;
  if (Math.abs(x) === n) [face, sc, tc] = x > 0 ? [0, -z, -y] : [1, z, -y];
  else if (Math.abs(y) === n) [face, sc, tc] = y > 0 ? [2, x, z] : [3, x, -z];
  else [face, sc, tc] = z > 0 ? [4, x, -y] : [5, -x, -y];
  return [face, (tc + n - 1) / 2, (sc + n - 1) / 2];
}

// For each texel of an engine's n x n cube, the index of the bake's cube
// texel it shows.
function cubeTexelMap(n, m) {
  checkFrame(m);
  const map = new Uint32Array(6 * n * n);
  for (let f = 0; f < 6; ++f) {
    for (let i = 0; i < n; ++i) {
      for (let j = 0; j < n; ++j) {
        const [g, r, c] = faceTexel(apply(m, FACE_DIRECTION[f](2 * j + 1 - n, 2 * i + 1 - n, n)), n);
        map[(f * n + i) * n + j] = (g * n + r) * n + c;
      }
    }
  }
  return map;
}

// A cube (six n x n faces of `channels` floats per texel, the bake's frame)
// as the engine of frame `m` looks it up; the same array for the identity.
function orientCube(data, n, m, channels = 3) {
  if (isIdentity(m)) return data;
  const map = cubeTexelMap(n, m);
  const out = new Float32Array(data.length);
  for (let t = 0; t < map.length; ++t) {
    for (let c = 0; c < channels; ++c) out[channels * t + c] = data[channels * map[t] + c];
  }
  return out;
}

// For each column of a width-wide equirectangular image, the column of the
// bake's image it shows. The frame must keep +Y (an image's rows are its
// polar angles), and the width must let its columns land on columns.
function columnMap(width, m) {
  checkFrame(m);
  if (m[1][1] !== 1) throw new Error('an equirectangular image can be turned or mirrored about +Y only, not flipped upside down');
  const map = new Uint32Array(width);
  for (let j = 0; j < width; ++j) {
    const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
    const [x, , z] = apply(m, [Math.cos(phi), 0, Math.sin(phi)]);
    const at = width * (Math.atan2(z, x) / (2 * Math.PI) + 0.5) - 0.5;
    const k = Math.round(at);
    if (Math.abs(at - k) > 1e-6) throw new Error(`a ${width}-texel-wide image cannot be turned so: its columns do not land on columns`);
    map[j] = ((k % width) + width) % width;
  }
  return map;
}

// An equirectangular image { width, height, pixels } as the engine of frame
// `m` looks it up; the same object for the identity.
function orientImage(image, m) {
  if (isIdentity(m)) return image;
  const { width, height, pixels } = image;
  const map = columnMap(width, m);
  const out = new Float32Array(pixels.length);
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      const from = 3 * (i * width + map[j]), to = 3 * (i * width + j);
      out[to] = pixels[from]; out[to + 1] = pixels[from + 1]; out[to + 2] = pixels[from + 2];
    }
  }
  return { width, height, pixels: out };
}

// The nine basis functions of the harmonics at a unit direction, in the
// order and normalisation of three's SphericalHarmonics3 (lib/sh.js).
function basis([x, y, z]) {
  return [K.K0, K.K1 * y, K.K1 * z, K.K1 * x, K.K21 * x * y, K.K21 * y * z, K.K20 * (3 * z * z - 1), K.K21 * x * z, K.K22 * (x * x - y * y)];
}

// Solves a x = b for a 9 x 9 system with several right-hand sides
// (Gaussian elimination with partial pivoting); a and b are overwritten.
function solve(a, b) {
  const n = a.length;
  for (let col = 0; col < n; ++col) {
    let pivot = col;
    for (let r = col + 1; r < n; ++r) if (Math.abs(a[r][col]) > Math.abs(a[pivot][col])) pivot = r;
    [a[col], a[pivot]] = [a[pivot], a[col]];
    [b[col], b[pivot]] = [b[pivot], b[col]];
    for (let r = 0; r < n; ++r) {
      if (r === col) continue;
      const f = a[r][col] / a[col][col];
      if (f === 0) continue;
      for (let c = col; c < n; ++c) a[r][c] -= f * a[col][c];
      for (let c = 0; c < b[r].length; ++c) b[r][c] -= f * b[col][c];
    }
  }
  return b.map((row, r) => row.map((v) => v / a[r][r]));
}

// Nine spherical-harmonic coefficients per channel (three's order, channel
// c of coefficient k at 3k + c) of the bake's radiance L, re-expressed for
// the engine of frame `m`: the coefficients of L(m e). The band-limited
// space is closed under the signed permutation, so the matrix that maps one
// set to the other is found exactly from nine directions in general
// position.
function orientHarmonics(coefficients, m) {
  checkFrame(m);
  if (isIdentity(m)) return Array.from(coefficients);
  const points = [[0.3, 0.8, 0.52], [-0.7, 0.2, 0.68], [0.1, -0.9, 0.42], [0.9, 0.3, -0.31], [-0.2, -0.4, -0.89],
    [0.55, -0.25, 0.8], [-0.6, 0.7, -0.39], [0.05, 0.15, -0.98], [-0.85, -0.45, 0.27]]
    .map((p) => { const l = Math.hypot(...p); return p.map((v) => v / l); });
  // basis(e_i) R = basis(m e_i): column k of R gives basis function k of m e
  // in the basis of e.
  const r = solve(points.map(basis), points.map((p) => basis(apply(m, p))));
  const out = new Array(27).fill(0);
  for (let j = 0; j < 9; ++j) {
    for (let k = 0; k < 9; ++k) {
      for (let c = 0; c < 3; ++c) out[3 * j + c] += r[j][k] * coefficients[3 * k + c];
    }
  }
  return out;
}

module.exports = {
  IDENTITY, MIRROR_X, SWAP_XZ, turnY, compose, apply, isIdentity, checkFrame,
  cubeTexelMap, orientCube, columnMap, orientImage, orientHarmonics, basis,
};
