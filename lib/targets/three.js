'use strict';
// three.js (r187): environment.ktx2, the specular cube in the layout of
// three's own prefilter (PMREMGenerator), which MeshStandardMaterial and
// MeshPhysicalMaterial take as scene.environment or envMap without
// prefiltering it again once latlong-ibl/three (lib/three/index.mjs) has
// loaded it.
//
// three's conventions, read from its sources:
// - PMREMGenerator.fromEquirectangular makes faces of max(256,
//   floorPowerOfTwo(width / 4)) with mip levels down to 8 x 8 (LOD_MIN 3):
//   maxLod = log2(N) - 3, and level lod prefiltered at roughness
//   lodToRoughness(lod, maxLod) = 1 - sqrt(1 - lod / maxLod);
// - the material samples lod = maxLod * r * (2 - r) (roughnessToMip), with
//   maxLod the texture's last level, and takes its diffuse light from the
//   last level (roughness 1) times pi;
// - a texture flagged isPMREMTexture is used as it is (WebGLPrograms), its
//   levels read from image[0].mipmaps for a CompressedCubeTexture.
// The file keeps the orientation KTX2 prescribes for cube maps; three
// samples a cube texture that is not a render target at (-x, y, z), which
// the loader undoes by mirroring each face and swapping +X and -X.
const ktx2 = require('../containers/ktx2');
const { powerOfTwoFaces } = require('./face-size');

// From 16 (log2(16) - 3 = 1: two levels); by default three's own face size
// for an equirectangular texture of the panorama's width.
const FACES = powerOfTwoFaces(16, 4096, [256, 4096]);
const LAST_LEVEL_LOG2 = 3; // faces down to 8 x 8
const ORIENTATION = 'cube map, faces +X, -X, +Y, -Y, +Z, -Z, each with its rows top first as a cube-map upload ' +
  'takes them (the KTX2 convention), in the image frame; latlong-ibl/three mirrors the faces in x on loading, ' +
  'as three samples a cube texture that is not a render target at (-x, y, z)';

// Level lod of maxLod: its faces and roughness (PMREMGenerator.lodToRoughness).
function levels(faceSize) {
  const maxLod = Math.log2(faceSize) - LAST_LEVEL_LOG2;
  return Array.from({ length: maxLod + 1 }, (_, lod) => ({
    level: lod,
    faceSize: faceSize >> lod,
    roughness: maxLod > 0 ? 1 - Math.sqrt(1 - lod / maxLod) : 0,
  }));
}

function plan(chain, job) {
  const faceSize = job.faceSize || FACES.default(chain.base);
  return { format: job.texelFormat, faceSize, levels: levels(faceSize) };
}

async function bake({ ask, plan: p, step, writeFile, writer }) {
  const f = ktx2.FORMATS[p.format];
  const last = p.levels[p.levels.length - 1];
  await step('three-environment', `environment.ktx2  ${p.levels.length} levels  faces ${p.faceSize} ... ${last.faceSize}`, async () => {
    const cube = ask.specularCube(p.levels);
    const encoded = [];
    for await (const l of cube) encoded.push(ktx2.encodeTexels(p.format, l.data, 3, 6 * l.faceSize * l.faceSize));
    const bytes = await ktx2.encodeKtx2({ format: p.format, width: p.faceSize, height: p.faceSize, faceCount: 6, levels: encoded, writer });
    await writeFile('environment.ktx2', bytes, {
      kind: 'specular-cube', format: p.format, vkFormat: f.vkFormat, faceSize: p.faceSize,
      levels: p.levels.length, faceSizes: p.levels.map((l) => l.faceSize), roughness: p.levels.map((l) => l.roughness),
      lod: 'three.js PMREM: level lod of maxLod = levels - 1 holds roughness 1 - sqrt(1 - lod / maxLod); ' +
        'MeshStandardMaterial reads lod = maxLod * r * (2 - r), and diffuse light as pi times the last level',
      unit: 'radiance', orientation: ORIENTATION, source: cube.source,
      load: 'import { loadEnvironment } from \'latlong-ibl/three\'; scene.environment = await loadEnvironment(renderer, bakeFolderUrl)',
    });
  });
}

module.exports = {
  name: 'three',
  engine: 'three.js (r187): scene.environment or envMap of MeshStandardMaterial and MeshPhysicalMaterial, ' +
    'loaded with loadEnvironment of latlong-ibl/three',
  formats: ['ktx2'],
  texelFormats: ['rgba16f', 'rgba32f'],
  faceSize: FACES,
  kernels: ['texel-centre'],
  chain: false,
  accepts: [],
  refusals: {
    levels: 'levels does not apply to target "three": its levels are the face size halved down to 8 x 8 (faceSize sets it)',
    render: 'render draws the equirectangular and khronos bakes; a "three" bake is shown by three.js itself (docs/three.md)',
  },
  plan,
  bake,
  levels,
  defaultFaceSize: FACES.default,
};
