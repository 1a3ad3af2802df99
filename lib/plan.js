'use strict';
// Which images a bake makes from an input of a given size: the specular
// chain (level k is the input halved k times, prefiltered at roughness
// k / (L - 1)), the level the irradiance is computed on, and the cube faces.
const { BakeError } = require('./errors');

const MIN_ROWS = 8;

// The size nextlevel makes from width x height, or null where it refuses
// (an odd width or height above 1) or has nothing left to halve (1 x 1).
function halve(width, height) {
  if ((width > 1 && width % 2) || (height > 1 && height % 2)) return null;
  if (width === 1 && height === 1) return null;
  if (height === 1) return [width / 2, 1];
  if (width === 1) return [1, height / 2];
  return [width / 2, height / 2];
}

function oddReason(width, height) {
  if (width > 1 && width % 2) return `${width} x ${height} has an odd width`;
  if (height > 1 && height % 2) return `${width} x ${height} has an odd height`;
  return `${width} x ${height} cannot be halved further`;
}

// The sizes reached by halving, starting with the input's own, at most
// `count` of them; `stop` says why the list ended before `count`.
function halvings(width, height, count) {
  const sizes = [[width, height]];
  while (sizes.length < count) {
    const [w, h] = sizes[sizes.length - 1];
    const next = halve(w, h);
    if (!next) return { sizes, stop: oddReason(w, h) };
    sizes.push(next);
  }
  return { sizes, stop: null };
}

// Levels down to the last one still MIN_ROWS rows high (or the input alone
// when it has fewer rows): floor(log2(height / MIN_ROWS)) + 1.
function autoLevelCount(height) {
  if (height < 2 * MIN_ROWS) return 1;
  return Math.floor(Math.log2(height / MIN_ROWS)) + 1;
}

// The size --resample makes: the height to the nearest power of two, the
// width to that times the aspect ratio rounded to a power of two (so a 2:1
// panorama stays 2:1), both doubled as often as `levels` (when asked for)
// needs halvings beyond the larger side's.
function powerOfTwoSize(width, height, levels) {
  let eh = Math.max(0, Math.round(Math.log2(height)));
  let ew = Math.max(0, eh + Math.round(Math.log2(width / height)));
  const short = (levels || 1) - 1 - Math.max(ew, eh);
  if (short > 0) { ew += short; eh += short; }
  return { width: 2 ** ew, height: 2 ** eh };
}

function roughnessOf(level, count) {
  return count > 1 ? level / (count - 1) : 0;
}

// options: { levels (number or undefined for automatic), resample (bool),
// irradiance: [w, h], cube (face size or 0), cubeLevels ('base' | 'all') }.
function planBake(width, height, options) {
  const wanted = options.levels || autoLevelCount(height);
  let base = { width, height };
  let resampledFrom = null;
  let { sizes, stop } = halvings(width, height, wanted);
  if (stop && options.resample) {
    resampledFrom = { width, height };
    base = powerOfTwoSize(width, height, options.levels);
    if (12 * base.width * base.height >= 2 ** 31) {
      throw new BakeError('usage', `--levels ${options.levels} with --resample needs a ${base.width} x ${base.height} image, ` +
        'too large (12 x width x height must be under 2^31 bytes)');
    }
    ({ sizes, stop } = halvings(base.width, base.height, options.levels || autoLevelCount(base.height)));
  }
  if (stop && options.levels) {
    throw new BakeError('usage',
      `--levels ${options.levels} needs ${options.levels - 1} halvings, but ${stop} after ${sizes.length - 1}` +
      (options.resample ? '' : ' (--resample makes a size that halves evenly)'));
  }
  const count = sizes.length;
  const levels = sizes.map(([w, h], k) => ({ level: k, width: w, height: h, roughness: roughnessOf(k, count) }));

  // The irradiance level: reached by halving when the chain of halvings
  // passes through its size, otherwise resampled from the base image.
  const [iw, ih] = options.irradiance;
  let irradiance = { width: iw, height: ih, halvings: null };
  for (let k = 0, w = base.width, h = base.height; ; ++k) {
    if (w === iw && h === ih) { irradiance.halvings = k; break; }
    const next = w * h > iw * ih ? halve(w, h) : null;
    if (!next) break;
    [w, h] = next;
  }

  const cube = [];
  if (options.cube) {
    const cubeLevels = options.cubeLevels === 'all' ? levels : levels.slice(0, 1);
    for (const l of cubeLevels) cube.push({ level: l.level, faceSize: Math.max(8, options.cube >> l.level) });
  }

  return {
    base,
    resampledFrom,
    levels,
    chainStop: stop, // why the chain is shorter than the automatic count, or null
    irradiance,
    cube,
  };
}

module.exports = { planBake, halve, autoLevelCount, roughnessOf, MIN_ROWS };
