'use strict';
// Babylon.js in the engine comparisons (test/helpers/engines.js): the bake
// target, the page module with the scene and its lightings
// (babylon.page.mjs), and what the page imports from node_modules (the
// ES modules of @babylonjs/core, which import one another by relative paths).
module.exports = {
  name: 'Babylon.js',
  target: 'babylon',
  module: 'babylon.page.mjs',
  importMap: {
    '@babylonjs/core/': '/node_modules/@babylonjs/core/',
  },
  packages: ['@babylonjs/core'],
  own: 'Babylon.js HDRCubeTexture of the panorama with its own prefilter',
  ours: 'latlong-ibl bake --target babylon: environment.env through new CubeTexture',
};
