'use strict';
// PlayCanvas in the engine comparisons (test/helpers/engines.js): the bake
// target, the page module with the scene and its lightings
// (playcanvas.page.mjs), and what the page imports from node_modules.
module.exports = {
  name: 'PlayCanvas',
  target: 'playcanvas',
  module: 'playcanvas.page.mjs',
  importMap: {
    playcanvas: '/node_modules/playcanvas/build/playcanvas.mjs',
  },
  packages: ['playcanvas'],
  own: 'PlayCanvas EnvLighting.generateAtlas of the panorama',
  ours: 'latlong-ibl bake --target playcanvas: envAtlas.png as scene.envAtlas',
};
