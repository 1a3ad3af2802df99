'use strict';
// Runs the package's JavaScript surface over another build of the lighting
// module (scripts/hostile-asan.js builds one under AddressSanitizer): the
// module another file names takes the place of build/Release/lighting.node
// in the require cache, before lib/lighting.js loads it.
const Module = require('node:module');
const path = require('node:path');

function useLightingBuild(file) {
  if (!file) return;
  const key = path.join(__dirname, '..', '..', 'build', 'Release', 'lighting.node');
  const m = new Module(key);
  m.filename = key;
  m.loaded = true;
  m.exports = require(file);
  require.cache[key] = m;
}

module.exports = { useLightingBuild };
