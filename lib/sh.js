'use strict';
// The nine spherical-harmonic coefficients per channel as the module writes
// them, and the same lighting in the coefficient order and frame that
// `three`'s SphericalHarmonics3 and LightProbe use.
//
// Module frame (z-up): for a direction (X, Y, Z) of the image's own y-up
// frame (row 0 at +Y, the middle column of the horizon at +X, u = atan2(Z, X)
// / 2 pi + 0.5), the coefficients are taken at x = X, y = -Z, z = Y. Basis
// n = 0..8: K0, K1 x, K1 z, K1 y, K21 xy, K21 yz, K20 (3z^2 - 1), K21 xz,
// K22 (x^2 - y^2).
//
// The SphericalHarmonics3 frame is the image's y-up frame itself (an
// equirectangular texture looks up u = atan2(z, x) / 2 pi + 0.5 with +Y at the
// top), with the basis K0, K1 y, K1 z, K1 x, K21 xy, K21 yz, K20 (3z^2 - 1),
// K21 xz, K22 (x^2 - y^2). Substituting x = X, y = -Z, z = Y in the module's
// expansion and collecting terms gives the table below; the two zonal-like
// terms mix because the module's 3z^2 - 1 is 3Y^2 - 1 in the y-up frame.

const K0 = 0.28209479177387814;
const K1 = 0.4886025119029199;
const K20 = 0.31539156525252005;
const K21 = 1.0925484305920792;
const K22 = 0.5462742152960396;

const MODULE_ORDER = [
  'n=0 (l=0, m=0): K0',
  'n=1 (l=1, m=-1): K1 * x',
  'n=2 (l=1, m=0): K1 * z',
  'n=3 (l=1, m=1): K1 * y',
  'n=4 (l=2, m=-2): K21 * x * y',
  'n=5 (l=2, m=-1): K21 * y * z',
  'n=6 (l=2, m=0): K20 * (3 * z^2 - 1)',
  'n=7 (l=2, m=1): K21 * x * z',
  'n=8 (l=2, m=2): K22 * (x^2 - y^2)',
];

const YUP_ORDER = [
  '0: K0',
  '1: K1 * y',
  '2: K1 * z',
  '3: K1 * x',
  '4: K21 * x * y',
  '5: K21 * y * z',
  '6: K20 * (3 * z^2 - 1)',
  '7: K21 * x * z',
  '8: K22 * (x^2 - y^2)',
];

const HALF_ROOT3 = Math.sqrt(3) / 2;

// Converts 27 coefficients (module order and frame, coefficient n of
// channel c at 3n + c) to 27 in the y-up order and frame, same layout.
function toYup(module) {
  const out = new Array(27);
  for (let c = 0; c < 3; ++c) {
    const L = (n) => module[3 * n + c];
    const set = (n, v) => { out[3 * n + c] = v; };
    set(0, L(0));
    set(1, L(2));
    set(2, -L(3));
    set(3, L(1));
    set(4, L(7));
    set(5, -L(5));
    set(6, -0.5 * L(6) - HALF_ROOT3 * L(8));
    set(7, -L(4));
    set(8, -HALF_ROOT3 * L(6) + 0.5 * L(8));
  }
  return out;
}

// Radiance of the module's expansion along the image-frame direction
// (X, Y, Z), unclamped, as [r, g, b].
function evalModule(module, X, Y, Z) {
  const x = X, y = -Z, z = Y;
  const basis = [K0, K1 * x, K1 * z, K1 * y, K21 * x * y, K21 * y * z, K20 * (3 * z * z - 1), K21 * x * z, K22 * (x * x - y * y)];
  return [0, 1, 2].map((c) => basis.reduce((s, b, n) => s + b * module[3 * n + c], 0));
}

module.exports = { toYup, evalModule, MODULE_ORDER, YUP_ORDER, K: { K0, K1, K20, K21, K22 } };
