'use strict';
// latlong-ibl: image-based lighting from equirectangular HDR images.
// Every function works on caller-owned buffers of RGB float texels and
// returns undefined; progress and messages go to standard output.
const addon = require('./build/Release/addon.node');

module.exports = {
  prefilter: addon.prefilter,
  prefilterDiff: addon.prefilterDiff,
  nextlevel: addon.nextlevel,
  getCubmap: addon.getCubmap,
  calcSH9: addon.calcSH9,
  test1: addon.test1,
};
