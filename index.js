'use strict';
// latlong-ibl: image-based lighting from equirectangular HDR images.
// The six functions work on caller-owned buffers of RGB float texels and
// return undefined; progress and messages go to standard output. `lighting`
// holds the Promise API of the second module, which prints nothing.
// lib/native.js finds the modules (a build from source, else the prebuilt
// package of this platform); where the six functions' module is missing,
// calling one of them throws its one-line reason.
const native = require('./lib/native');

const SIX = ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1'];
let addon = null;
let failure = null;
try {
  addon = native.load('addon');
} catch (err) {
  failure = err;
}
const unavailable = () => { throw failure; };

module.exports = {
  ...Object.fromEntries(SIX.map((name) => [name, addon ? addon[name] : unavailable])),
  // The whole bake from a panorama file to a folder of lighting assets
  // (lib/bake.js); loaded on first use so the six functions stay light, in
  // a turn of the event loop of its own, so that loading it and starting
  // the bake do not hold up the caller's timers together.
  bake: (input, options) => new Promise(setImmediate).then(() => require('./lib/bake').bake(input, options)),
  // The texel-centre lighting kernels as a Promise API (lib/lighting.js,
  // lighting.node, docs/lighting.md); loaded on first use.
  get lighting() {
    return require('./lib/lighting');
  },
};
