// Loading the bake's KTX2 files into three.js, in the browser or any ES
// module setting. three's KTX2Loader reads compressed 2D textures; it does
// not load float cube maps, so the files are read here with ktx-parse and
// the textures built directly.
//
//   import * as THREE from 'three';
//   import { loadSpecularCube, loadBrdfTable } from 'latlong-ibl/lib/viewer/ktx2-three.mjs';
//   const buffer = await (await fetch('ibl/specular.ktx2')).arrayBuffer();
//   const specular = loadSpecularCube(THREE, buffer);   // THREE.CubeTexture, whole chain
//   // GLSL: textureLod(specular, R, roughness * specular.userData.maxLevel)
//
// 'ktx-parse' is a bare import: a bundler resolves it, a page without one
// maps it in an import map to node_modules/ktx-parse/dist/index.mjs.
import { read } from 'ktx-parse';

const VK_R16G16_SFLOAT = 83;
const VK_R16G16B16A16_SFLOAT = 97;
const VK_R32G32B32A32_SFLOAT = 109;
const VK_E5B9G9R9_UFLOAT_PACK32 = 123;

// How each pixel format is handed to three.js: format, type and the typed
// array of one texel's words.
function uploadFormat(THREE, vkFormat) {
  switch (vkFormat) {
    case VK_R16G16B16A16_SFLOAT: return { format: THREE.RGBAFormat, type: THREE.HalfFloatType, array: Uint16Array, words: 4 };
    case VK_R32G32B32A32_SFLOAT: return { format: THREE.RGBAFormat, type: THREE.FloatType, array: Float32Array, words: 4 };
    case VK_E5B9G9R9_UFLOAT_PACK32: return { format: THREE.RGBFormat, type: THREE.UnsignedInt5999Type, array: Uint32Array, words: 1 };
    case VK_R16G16_SFLOAT: return { format: THREE.RGFormat, type: THREE.HalfFloatType, array: Uint16Array, words: 2 };
    default: throw new Error(`ktx2: vkFormat ${vkFormat} is not one the bake writes`);
  }
}

function readContainer(arrayBuffer) {
  const bytes = arrayBuffer instanceof Uint8Array ? arrayBuffer : new Uint8Array(arrayBuffer);
  const container = read(bytes);
  if (container.supercompressionScheme !== 0) throw new Error('ktx2: supercompressed files are not read here');
  if (container.pixelDepth > 0 || container.layerCount > 0) throw new Error('ktx2: 3D and array textures are not read here');
  return container;
}

// The words of `count` texels of a level starting at byte `offset`, as a
// typed array (a copy when the bytes are not aligned for it).
function texelWords(level, offset, count, fmt) {
  const data = level.levelData;
  const bytes = count * fmt.words * fmt.array.BYTES_PER_ELEMENT;
  const start = data.byteOffset + offset;
  if (start % fmt.array.BYTES_PER_ELEMENT === 0) return new fmt.array(data.buffer, start, bytes / fmt.array.BYTES_PER_ELEMENT);
  return new fmt.array(data.slice(offset, offset + bytes).buffer);
}

function faceTexture(THREE, data, size, fmt) {
  const texture = new THREE.DataTexture(data, size, size, fmt.format, fmt.type);
  texture.colorSpace = THREE.LinearSRGBColorSpace;
  return texture;
}

// A THREE.CubeTexture holding every level of a cube-map KTX2 file (the
// bake's specular.ktx2 or irradiance.ktx2), faces as the file orders and
// orients them: the OpenGL cube-map convention, sampled with the world
// direction itself in a shader of your own (ShaderMaterial, or a chunk
// replaced with onBeforeCompile). Trilinear filtering between levels, no
// mipmaps generated. userData: { levels, maxLevel, faceSize, vkFormat }.
//
// three's own materials and scene.background mirror cube textures in x
// (they take them in the convention of its cube-texture loader); for those,
// pass { mirrorX: true }, which swaps the +X and -X faces and mirrors every
// face left to right, so that they show the environment unmirrored.
export function loadSpecularCube(THREE, arrayBuffer, { mirrorX = false } = {}) {
  const c = readContainer(arrayBuffer);
  if (c.faceCount !== 6) throw new Error(`ktx2: not a cube map (faceCount ${c.faceCount})`);
  const fmt = uploadFormat(THREE, c.vkFormat);
  const texelBytes = fmt.words * fmt.array.BYTES_PER_ELEMENT;
  const levels = c.levels.map((level, k) => {
    const size = Math.max(1, c.pixelWidth >> k);
    let faces = [0, 1, 2, 3, 4, 5].map((f) => texelWords(level, f * size * size * texelBytes, size * size, fmt));
    if (mirrorX) faces = [1, 0, 2, 3, 4, 5].map((f) => mirrorRows(faces[f], size, fmt.words));
    return faces.map((data) => faceTexture(THREE, data, size, fmt));
  });
  const texture = new THREE.CubeTexture(levels[0]);
  // three takes a cube texture's level 0 from `image` and levels 1 ... from
  // `mipmaps`, each { image: six faces }.
  texture.mipmaps = levels.slice(1).map((faces) => ({ image: faces }));
  texture.format = fmt.format;
  texture.type = fmt.type;
  texture.colorSpace = THREE.LinearSRGBColorSpace;
  texture.generateMipmaps = false;
  texture.flipY = false;
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = c.levels.length > 1 ? THREE.LinearMipmapLinearFilter : THREE.LinearFilter;
  texture.userData = { levels: c.levels.length, maxLevel: c.levels.length - 1, faceSize: c.pixelWidth, vkFormat: c.vkFormat };
  texture.needsUpdate = true;
  return texture;
}

// Each row of an n x n face reversed (texels of `words` words).
function mirrorRows(data, n, words) {
  const out = new data.constructor(data.length);
  for (let i = 0; i < n; ++i) {
    for (let j = 0; j < n; ++j) {
      const from = (i * n + j) * words;
      const to = (i * n + (n - 1 - j)) * words;
      for (let w = 0; w < words; ++w) out[to + w] = data[from + w];
    }
  }
  return out;
}

// The split-sum table (brdf_lut.ktx2, RG16F) as a THREE.DataTexture:
// texture(lut, vec2(NdotV, roughness)).rg = (A, B), specular =
// prefiltered * (F0 * A + B). The first row of the file is roughness near 0
// and is uploaded first (v = 0), so no flip. Clamped, bilinear.
export function loadBrdfTable(THREE, arrayBuffer) {
  const c = readContainer(arrayBuffer);
  if (c.faceCount !== 1) throw new Error('ktx2: the BRDF table is a 2D texture');
  const fmt = uploadFormat(THREE, c.vkFormat);
  const texelBytes = fmt.words * fmt.array.BYTES_PER_ELEMENT;
  const data = texelWords(c.levels[0], 0, c.levels[0].levelData.byteLength / texelBytes, fmt);
  const texture = new THREE.DataTexture(data, c.pixelWidth, c.pixelHeight, fmt.format, fmt.type);
  texture.colorSpace = THREE.LinearSRGBColorSpace;
  texture.flipY = false;
  texture.generateMipmaps = false;
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = THREE.LinearFilter;
  texture.wrapS = THREE.ClampToEdgeWrapping;
  texture.wrapT = THREE.ClampToEdgeWrapping;
  texture.needsUpdate = true;
  return texture;
}
