// latlong-ibl/three: a bake of `latlong-ibl bake --target three` as the
// environment three.js's MeshStandardMaterial and MeshPhysicalMaterial
// light with, as scene.environment or envMap, without prefiltering it again.
//
//   import * as THREE from 'three';
//   import { loadEnvironment } from 'latlong-ibl/three';
//   scene.environment = await loadEnvironment(renderer, 'ibl');   // the bake folder
//
// The bake's environment.ktx2 holds the specular cube in the layout of
// three's own prefilter (PMREMGenerator): faces of N down to 8 x 8, level
// lod of maxLod at roughness 1 - sqrt(1 - lod / maxLod). three has no loader
// for float cube maps, so the file is read here with ktx-parse and handed to
// three as a CompressedCubeTexture of RGBA levels (a path three uploads
// without compression and whose levels its PMREM shaders read), flagged
// isPMREMTexture so that three uses it as it is.
//
// 'three' and 'ktx-parse' are bare imports: a bundler resolves them; a page
// without one maps them in an import map (docs/three.md).
import {
  CompressedCubeTexture, RGBAFormat, HalfFloatType, FloatType, LinearSRGBColorSpace,
  LinearFilter, LinearMipmapLinearFilter, ClampToEdgeWrapping,
} from 'three';
import { read } from 'ktx-parse';

const FILE = 'environment.ktx2';
const TYPES = {
  97: { type: HalfFloatType, array: Uint16Array, name: 'rgba16f' }, // R16G16B16A16_SFLOAT
  109: { type: FloatType, array: Float32Array, name: 'rgba32f' }, // R32G32B32A32_SFLOAT
};
const WORDS = 4; // RGBA

// The bake folder as a URL ending in '/', relative to the page.
function folderUrl(url) {
  const text = String(url instanceof URL ? url.href : url);
  const base = typeof document !== 'undefined' ? document.baseURI : undefined;
  return new URL(text.endsWith('/') ? text : `${text}/`, base);
}

async function fetchOk(url, signal, what) {
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`latlong-ibl/three: cannot load ${what} (${url}): HTTP ${response.status}`);
  return response;
}

// Face f of an n x n level, mirrored left to right (texels of WORDS words).
function mirroredFace(words, f, n) {
  const out = new words.constructor(n * n * WORDS);
  const start = f * n * n * WORDS;
  for (let i = 0; i < n; ++i) {
    const row = start + i * n * WORDS;
    for (let j = 0; j < n; ++j) {
      const from = row + j * WORDS, to = (i * n + n - 1 - j) * WORDS;
      out[to] = words[from]; out[to + 1] = words[from + 1]; out[to + 2] = words[from + 2]; out[to + 3] = words[from + 3];
    }
  }
  return out;
}

// A level's texels as words of the format's array (a copy when the bytes
// are not aligned for it).
function levelWords(bytes, array) {
  if (bytes.byteOffset % array.BYTES_PER_ELEMENT === 0) return new array(bytes.buffer, bytes.byteOffset, bytes.byteLength / array.BYTES_PER_ELEMENT);
  return new array(bytes.slice().buffer);
}

// The environment texture of the bytes of an environment.ktx2, whose
// levels hold `roughness` (from the manifest). Exported for callers that
// fetch the file themselves.
export function environmentFromKtx2(bytes, { roughness } = {}) {
  const c = read(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  const format = TYPES[c.vkFormat];
  if (c.faceCount !== 6 || !format || c.supercompressionScheme !== 0 || c.layerCount > 0 || c.pixelDepth > 0) {
    throw new Error(`latlong-ibl/three: ${FILE} must be an uncompressed cube map of rgba16f or rgba32f texels (vkFormat ${c.vkFormat}, ${c.faceCount} faces)`);
  }
  const size = c.pixelWidth;
  if (size !== c.pixelHeight || size >> (c.levels.length - 1) < 1) throw new Error(`latlong-ibl/three: ${FILE} has faces of ${c.pixelWidth} x ${c.pixelHeight} and ${c.levels.length} levels`);
  // three samples a cube texture that is not a render target at (-x, y, z):
  // its +X face is the file's -X face and every face is mirrored.
  const images = [1, 0, 2, 3, 4, 5].map(() => ({ width: size, height: size, mipmaps: [] }));
  c.levels.forEach((level, k) => {
    const n = size >> k;
    const words = levelWords(level.levelData, format.array);
    if (words.length !== 6 * n * n * WORDS) throw new Error(`latlong-ibl/three: level ${k} of ${FILE} holds ${words.length} words, not ${6 * n * n * WORDS}`);
    [1, 0, 2, 3, 4, 5].forEach((from, to) => images[to].mipmaps.push({ data: mirroredFace(words, from, n), width: n, height: n }));
  });
  const texture = new CompressedCubeTexture(images, RGBAFormat, format.type);
  texture.name = 'latlong-ibl environment';
  // Prefiltered already: three uses it as it is (its levels, from
  // image[0].mipmaps, make the material's maxLod).
  texture.isPMREMTexture = true;
  texture.colorSpace = LinearSRGBColorSpace;
  texture.generateMipmaps = false;
  texture.flipY = false;
  texture.magFilter = LinearFilter;
  texture.minFilter = c.levels.length > 1 ? LinearMipmapLinearFilter : LinearFilter;
  texture.wrapS = texture.wrapT = ClampToEdgeWrapping;
  texture.userData = {
    faceSize: size,
    levels: c.levels.length,
    maxLod: c.levels.length - 1,
    texelFormat: format.name,
    roughness: roughness || null,
  };
  texture.needsUpdate = true;
  return texture;
}

// Loads the bake in the folder `url` (the folder of its manifest.json, made
// with --target three) and resolves to the environment texture, uploaded to
// the renderer's GPU. options: { signal } aborts the requests.
export async function loadEnvironment(renderer, url, { signal } = {}) {
  const folder = folderUrl(url);
  const manifest = await (await fetchOk(new URL('manifest.json', folder), signal, 'the bake\'s manifest')).json();
  if (!manifest || manifest.generator !== 'latlong-ibl bake') throw new Error(`latlong-ibl/three: ${folder} holds no bake of latlong-ibl`);
  if (manifest.target !== 'three') {
    throw new Error(`latlong-ibl/three: ${folder} is a bake for target "${manifest.target || 'equirect'}"; ` +
      'loadEnvironment reads a bake made with --target three');
  }
  const entry = (manifest.files || []).find((f) => f.path === FILE);
  if (!entry) throw new Error(`latlong-ibl/three: the bake in ${folder} lists no ${FILE}`);
  const bytes = new Uint8Array(await (await fetchOk(new URL(FILE, folder), signal, FILE)).arrayBuffer());
  const texture = environmentFromKtx2(bytes, { roughness: entry.roughness });
  if (texture.userData.levels !== entry.levels) throw new Error(`latlong-ibl/three: ${FILE} has ${texture.userData.levels} levels, the manifest says ${entry.levels}`);
  if (texture.type === FloatType && renderer && renderer.extensions && !renderer.extensions.has('OES_texture_float_linear')) {
    texture.dispose();
    throw new Error('latlong-ibl/three: this GPU cannot filter rgba32f textures; bake with --texel-format rgba16f');
  }
  if (renderer && typeof renderer.initTexture === 'function') renderer.initTexture(texture);
  return texture;
}
