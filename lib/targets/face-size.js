'use strict';
// The face sizes of a cube target: a power of two from `min` to `max`
// (`rule` in words, `check(n)` null or the rule), and the default for a
// panorama: the largest power of two up to a quarter of its width (a face
// texel then spans about a panorama texel), held within `defaults`
// ([low, high], by default [min, max]).
function powerOfTwoFaces(min, max, defaults = [min, max]) {
  const rule = `a power of two from ${min} to ${max}`;
  const [low, high] = defaults;
  return {
    rule,
    check: (n) => (n >= min && n <= max && (n & (n - 1)) === 0 ? null : rule),
    default: ({ width }) => Math.min(high, Math.max(low, 2 ** Math.floor(Math.log2(Math.max(1, width / 4))))),
  };
}

module.exports = { powerOfTwoFaces };
