'use strict';
// Babylon.js (@babylonjs/core 9): environment.env, which `new
// CubeTexture(url, scene)` loads with no settings as scene.environmentTexture
// (or a PBR material's reflectionTexture), and environment.dds, the same
// levels as a float cube for CubeTexture.CreateFromPrefilteredData.
//
// Babylon's conventions, read from its sources:
// - the PBR shaders read the level lod = lodGenerationScale * log2(N alpha)
//   of an N x N cube, alpha = roughness^2 (ShadersInclude/pbrIBLFunctions,
//   pbrBlockReflection), with lodGenerationScale 0.8 for .env files that
//   give none, for CubeTexture's default and for its own prefilter, which
//   fills level k at alpha = 2^(k / 0.8) / N, level 0 unfiltered
//   (Filtering/hdrFiltering): level k belongs at roughness sqrt(alpha_k),
//   clamped to 1 (the levels past roughness 1 are never read by a
//   material);
// - an .env cube has every level down to 1 x 1, log2(N) + 1 of them
//   (Misc/environmentTextureTools);
// - its panorama-to-cube conversion fills the +X face from the panorama's
//   +Z side and the +Z face from its +X side (HighDynamicRange/
//   panoramaToCubemap): looking along e, Babylon shows the panorama along e
//   with x and z exchanged, a mirror, which suits its left-handed world;
// - diffuse light comes from the spherical polynomial in the .env header
//   (SphericalPolynomial: the E / pi harmonics in Babylon's signed basis,
//   turned into polynomial terms by updateFromHarmonics); for a .dds Babylon
//   derives the polynomial from level 0 itself.
const env = require('../containers/env');
const dds = require('../containers/dds');
const frames = require('./frame');
const { powerOfTwoFaces } = require('./face-size');

// By default a face texel about the panorama's texel, from 16 to 2048.
const FACES = powerOfTwoFaces(16, 4096, [16, 2048]);
const LOD_SCALE = 0.8;
const FRAME = frames.SWAP_XZ;
const ORIENTATION = 'cube map, faces +X, -X, +Y, -Y, +Z, -Z as Babylon.js samples them (its cube-map upload, rows top first), ' +
  'in Babylon\'s frame: looking along (x, y, z) it shows the panorama along (z, y, x), as Babylon\'s own ' +
  'HDRCubeTexture of the same panorama does';

// Level k of an N x N cube: its faces, alpha and roughness.
function levels(faceSize) {
  const count = Math.log2(faceSize) + 1;
  return Array.from({ length: count }, (_, k) => {
    const alpha = k === 0 ? 0 : 2 ** (k / LOD_SCALE) / faceSize;
    return { level: k, faceSize: faceSize >> k, alpha, roughness: Math.min(1, Math.sqrt(alpha)) };
  });
}

// Babylon's signs of the nine basis functions against three.js's order
// (1, y, z, x, xy, yz, 3z^2 - 1, xz, x^2 - y^2, the same constants):
// l00, l1_1, l10, l11, l2_2, l2_1, l20, l21, l22.
const SIGNS = [1, -1, 1, -1, 1, -1, 1, -1, 1];

// The spherical polynomial of the .env header from 27 coefficients of E /
// pi (three.js's order, coefficient k of channel c at 3k + c, in Babylon's
// frame), as SphericalPolynomial.updateFromHarmonics makes it from the
// harmonics Babylon derives from a cube (which hold E / pi after
// convertIncidentRadianceToIrradiance and convertIrradianceToLambertianRadiance).
function sphericalPolynomial(irradianceCoefficients) {
  const out = Object.fromEntries(env.POLYNOMIAL_TERMS.map((term) => [term, [0, 0, 0]]));
  for (let c = 0; c < 3; ++c) {
    const [l00, l1_1, l10, l11, l2_2, l2_1, l20, l21, l22] = SIGNS.map((s, k) => (s * irradianceCoefficients[3 * k + c]) / Math.PI);
    out.x[c] = -1.02333 * l11;
    out.y[c] = -1.02333 * l1_1;
    out.z[c] = 1.02333 * l10;
    out.xx[c] = 0.886277 * l00 - 0.247708 * l20 + 0.429043 * l22;
    out.yy[c] = 0.886277 * l00 - 0.247708 * l20 - 0.429043 * l22;
    out.zz[c] = 0.886277 * l00 + 0.495417 * l20;
    out.yz[c] = -0.858086 * l2_1;
    out.zx[c] = -0.858086 * l21;
    out.xy[c] = 0.858086 * l2_2;
  }
  return out;
}

function plan(chain, job) {
  const faceSize = job.faceSize || FACES.default(chain.base);
  return { format: job.texelFormat, faceSize, levels: levels(faceSize) };
}

async function bake({ ask, plan: p, step, writeFile }) {
  const last = p.levels[p.levels.length - 1];
  const lod = `lod = ${LOD_SCALE} * log2(N * alpha), alpha = roughness^2, N = ${p.faceSize}: level k holds alpha = 2^(k / ${LOD_SCALE}) / N ` +
    '(level 0 unfiltered, roughness clamped to 1), as Babylon\'s PBR materials read it and its own prefilter writes it';
  const common = {
    kind: 'specular-cube', faceSize: p.faceSize, levels: p.levels.length, faceSizes: p.levels.map((l) => l.faceSize),
    roughness: p.levels.map((l) => l.roughness), lodGenerationScale: LOD_SCALE, lod, unit: 'radiance', orientation: ORIENTATION,
  };
  let cube = null;
  const data = [];
  await step('babylon-specular', `specular cube  ${p.levels.length} levels  faces ${p.faceSize} ... ${last.faceSize}`, async () => {
    cube = ask.specularCube(p.levels, { frame: FRAME });
    for await (const l of cube) data.push(l.data);
  });
  const sh = await step('babylon-polynomial', 'spherical polynomial', async () => ask.sphericalHarmonics({ frame: FRAME }));
  const polynomial = sphericalPolynomial(sh.irradianceCoefficients);
  await step('babylon-env', `environment.env  RGBD PNG faces ${p.faceSize} ... 1`, async () => {
    await writeFile('environment.env', env.encodeEnv({ faceSize: p.faceSize, levels: data, polynomial, lodGenerationScale: LOD_SCALE }), {
      ...common, format: 'env', encoding: `RGBD in 8-bit PNG (radiance above ${env.RGBD_MAX} is clipped)`, source: cube.source,
      sphericalPolynomial: { ...polynomial, unit: 'Babylon\'s SphericalPolynomial of E / pi', source: sh.source },
      load: 'scene.environmentTexture = new CubeTexture(\'environment.env\', scene)',
    });
  });
  await step('babylon-dds', `environment.dds  ${p.format}`, async () => {
    await writeFile('environment.dds', dds.encodeDdsCube({ format: p.format, faceSize: p.faceSize, levels: data }), {
      ...common, format: p.format, fourCC: dds.FORMATS[p.format].fourCC, source: cube.source,
      sphericalPolynomial: 'derived by Babylon from level 0 as it loads the file',
      load: 'scene.environmentTexture = CubeTexture.CreateFromPrefilteredData(\'environment.dds\', scene)',
    });
  });
}

module.exports = {
  name: 'babylon',
  engine: 'Babylon.js 9: scene.environmentTexture or reflectionTexture of PBRMaterial, loaded with new CubeTexture (.env) ' +
    'or CubeTexture.CreateFromPrefilteredData (.dds)',
  formats: ['env'],
  texelFormats: ['rgba16f', 'rgba32f'],
  faceSize: FACES,
  kernels: ['texel-centre'],
  chain: false,
  accepts: [],
  refusals: {
    levels: 'levels does not apply to target "babylon": its levels are the face size halved down to 1 x 1 (faceSize sets it)',
    render: 'render draws the equirectangular and khronos bakes; a "babylon" bake is shown by Babylon.js itself (docs/babylon.md)',
  },
  plan,
  bake,
  levels,
  defaultFaceSize: FACES.default,
  sphericalPolynomial,
  FRAME,
  LOD_SCALE,
};
