'use strict';
// The table of bake targets: what `bake --target NAME` writes. Each row is
// one file in this folder holding one engine's conventions; adding an
// engine is one file and one row. A row is an object:
//
//   name, engine        the target's name and what takes its files
//   formats             the --format values it writes, its default first
//   texelFormats        the --texel-format values of its containers, default
//                       first (or null: it has no choice); or an object
//                       giving them for each of its formats
//   faceSize            null (no --face-size), or { rule: the sizes it
//                       takes, in words; check(N) -> null, or the rule for
//                       a size it does not take }; plan() picks the default
//   kernels             the --kernels it bakes with
//   chain               'write': the equirectangular chain is its output;
//                       'preview': computed for the preview only (the chain
//                       options apply); false: not made (the preview shows
//                       what the target asked for)
//   accepts             the chain and viewer options that apply to it
//                       (levels, resample, irradiance, cube, cubeLevels,
//                       cubeLayout, render); `refusals` may give the reason
//                       for one that does not
//   plan(plan, job, ibl) -> its own plan, checked before anything is baked
//                       (optional; throws a usage BakeError)
//   bake({ ask, plan, job, step, writeFile, note, writer }) writes its files
//                       (lib/targets/pipeline.js says what `ask` answers)
const { BakeError } = require('../errors');

const TARGETS = {
  equirect: require('./equirect'),
  khronos: require('./khronos'),
  three: require('./three'),
  babylon: require('./babylon'),
  filament: require('./filament'),
  playcanvas: require('./playcanvas'),
};

const NAMES = Object.keys(TARGETS);
const CHAIN_OPTIONS = ['levels', 'resample', 'irradiance', 'cube', 'cubeLevels', 'cubeLayout', 'render'];
const quoted = (list) => list.map((v) => `"${v}"`).join(', ').replace(/, ([^,]*)$/, ' or $1');

// The texel formats a row writes in `format`, default first, or null.
function texelFormatsOf(row, format) {
  if (!row.texelFormats || Array.isArray(row.texelFormats)) return row.texelFormats;
  return row.texelFormats[format] || null;
}

function getTarget(name) {
  return TARGETS[name];
}

// Which target a bake writes and in which format: --target picks the
// containers and so the formats it allows; --format alone picks the first
// target that writes it (hdr and exr: equirect; ktx2: khronos); neither is
// the equirectangular .hdr chain. Returns { target, format }.
function resolveTarget(target, format) {
  if (target !== undefined && !NAMES.includes(target)) {
    throw new BakeError('usage', `target must be ${quoted(NAMES)} (got ${JSON.stringify(target)})`);
  }
  const every = [...new Set(NAMES.flatMap((n) => TARGETS[n].formats))];
  if (format !== undefined && !every.includes(format)) {
    throw new BakeError('usage', `format must be ${quoted(every)} (got ${JSON.stringify(format)})`);
  }
  if (target === undefined) {
    const name = format === undefined ? 'equirect' : NAMES.find((n) => TARGETS[n].formats.includes(format));
    return { target: name, format: format === undefined ? TARGETS[name].formats[0] : format };
  }
  const row = TARGETS[target];
  if (format !== undefined && !row.formats.includes(format)) {
    throw new BakeError('usage', `target "${target}" writes format ${quoted(row.formats)}, not "${format}"`);
  }
  return { target, format: format === undefined ? row.formats[0] : format };
}

// Checks the options that depend on the target (`o` is the completed
// options, `given` what the caller passed) and fills in texelFormat and
// faceSize; throws a usage BakeError.
function checkTargetOptions(o, given) {
  const row = TARGETS[o.target];
  const label = `target "${o.target}"${row.formats.length > 1 ? '' : ` (format "${o.format}")`}`;
  for (const key of CHAIN_OPTIONS) {
    // false and 0 (render, resample, cube) ask for nothing.
    if (given[key] === undefined || given[key] === false || given[key] === 0 || row.accepts.includes(key)) continue;
    throw new BakeError('usage', (row.refusals && row.refusals[key]) || `${key} does not apply to ${label}`);
  }
  if (!row.kernels.includes(o.kernels)) {
    throw new BakeError('usage', `${label} bakes with kernels ${quoted(row.kernels)}, not "${o.kernels}"`);
  }
  // --ktx2-format and --ktx2-size are the older names of --texel-format and --face-size.
  for (const [key, old] of [['texelFormat', 'ktx2Format'], ['faceSize', 'ktx2Size']]) {
    if (given[key] !== undefined && given[old] !== undefined) throw new BakeError('usage', `${old} is another name of ${key}: give one of them`);
    const value = given[key] !== undefined ? given[key] : given[old];
    const name = given[key] !== undefined ? key : old;
    const applies = key === 'texelFormat' ? texelFormatsOf(row, o.format) : row.faceSize;
    if (value !== undefined && !applies) throw new BakeError('usage', `${name} does not apply to ${label}`);
    o[key] = value;
    delete o[old];
  }
  const texelFormats = texelFormatsOf(row, o.format);
  if (texelFormats) {
    if (o.texelFormat === undefined) o.texelFormat = texelFormats[0];
    if (!texelFormats.includes(o.texelFormat)) {
      const which = Array.isArray(row.texelFormats) ? '' : ` (format "${o.format}")`;
      throw new BakeError('usage', `texel format of target "${o.target}"${which} must be ${quoted(texelFormats)} (got ${JSON.stringify(o.texelFormat)})`);
    }
  }
  if (row.faceSize && o.faceSize !== undefined) {
    const n = typeof o.faceSize === 'string' && /^\s*\d+\s*$/.test(o.faceSize) ? Number(o.faceSize) : o.faceSize;
    const reason = Number.isInteger(n) ? row.faceSize.check(n) : row.faceSize.rule;
    if (reason) throw new BakeError('usage', `face size of target "${o.target}" must be ${reason} (got ${JSON.stringify(o.faceSize)})`);
    o.faceSize = n;
  }
}

module.exports = { TARGETS, NAMES, getTarget, resolveTarget, checkTargetOptions, CHAIN_OPTIONS };
