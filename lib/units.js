'use strict';
// What the values of each kind of file are.
const UNIT = {
  specular: 'radiance',
  cube: 'radiance',
  irradiance: 'irradiance / pi (cosine-weighted mean radiance: a panorama of constant radiance L gives L)',
  sh9: 'radiance (coefficients of the radiance itself, not convolved; their irradiance E is pi x irradiance.hdr)',
  preview: 'display sRGB (tone-mapped)',
};

module.exports = { UNIT };
