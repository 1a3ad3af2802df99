'use strict';
// three.js in the engine comparisons (test/helpers/engines.js): the bake
// target, the page module with the scene and its lightings
// (three.page.mjs), and what the page imports from node_modules.
module.exports = {
  name: 'three.js',
  target: 'three',
  module: 'three.page.mjs',
  importMap: {
    three: '/node_modules/three/build/three.module.js',
    'three/addons/': '/node_modules/three/examples/jsm/',
    'ktx-parse': '/node_modules/ktx-parse/dist/index.mjs',
    'latlong-ibl/three': '/node_modules/latlong-ibl/lib/three/index.mjs',
  },
  packages: ['three', 'ktx-parse'],
  own: 'three.js PMREMGenerator.fromEquirectangular of the panorama',
  ours: 'latlong-ibl bake --target three, through loadEnvironment of latlong-ibl/three',
};
