'use strict';
// The equirectangular chain (the default target): specular_K, irradiance,
// sh9.json and, with --cube, cube faces, as .hdr or .exr images. The chain
// itself is the output (lib/chain.js, or the six functions with --kernels
// seed), so this row has nothing of its own to bake.
module.exports = {
  name: 'equirect',
  engine: 'any renderer: equirectangular images, loaded as textures (three.js: HDRLoader, EXRLoader)',
  formats: ['hdr', 'exr'],
  texelFormats: null,
  faceSize: null,
  kernels: ['texel-centre', 'seed'],
  chain: 'write',
  accepts: ['levels', 'resample', 'irradiance', 'cube', 'cubeLevels', 'cubeLayout', 'render'],
  bake: null,
};
