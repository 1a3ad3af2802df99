'use strict';
// Filament in the engine comparisons (test/helpers/engines.js): the bake
// target, the page module with the scene and its lightings
// (filament.page.mjs), and what the page loads from node_modules (the web
// build, filament.js with filament.wasm, a classic script the page adds).
// Filament's web build has no runtime prefilter, so the bake is compared
// with a reference cube the test computes by brute force
// (test/helpers/ggx-cube.js), lit and drawn by Filament alike.
module.exports = {
  name: 'Filament',
  target: 'filament',
  module: 'filament.page.mjs',
  importMap: {},
  packages: ['filament'],
  ours: 'latlong-ibl bake --target filament: ibl.ktx with irradianceSh, skybox.ktx',
  reference: 'a brute-force GGX sum over the panorama\'s texels at each level\'s roughness, with brute-force harmonics',
};
