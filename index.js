'use strict';
// latlong-ibl: image-based lighting from equirectangular HDR images.
// The six functions work on caller-owned buffers of RGB float texels and
// return undefined; progress and messages go to standard output. `lighting`
// holds the Promise API of the second module, which prints nothing.
const addon = require('./build/Release/addon.node');

module.exports = {
  prefilter: addon.prefilter,
  prefilterDiff: addon.prefilterDiff,
  nextlevel: addon.nextlevel,
  getCubmap: addon.getCubmap,
  calcSH9: addon.calcSH9,
  test1: addon.test1,
  // The whole bake from a panorama file to a folder of lighting assets
  // (lib/bake.js); loaded on first use so the six functions stay light, in
  // a turn of the event loop of its own, so that loading it and starting
  // the bake do not hold up the caller's timers together.
  bake: (input, options) => new Promise(setImmediate).then(() => require('./lib/bake').bake(input, options)),
  // The texel-centre lighting kernels as a Promise API (lib/lighting.js,
  // build/Release/lighting.node, docs/lighting.md); loaded on first use.
  get lighting() {
    return require('./lib/lighting');
  },
};
