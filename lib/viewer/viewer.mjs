// The viewer page: two rows of spheres, metal and dielectric, across
// roughness 0 ... 1, lit only by the bake served under ibl/.
//
// For scripts (the tests, `bake --render`), window.__viewer holds
// { state: 'loading' | 'ready' | 'failed', error, info } and
// window.__render({ width }) renders the scene into a float target and
// returns its linear radiance (see renderForReadback).
import * as THREE from 'three';
import { HDRLoader } from 'three/addons/loaders/HDRLoader.js';
import { EXRLoader } from 'three/addons/loaders/EXRLoader.js';
import * as glsl from './shaders.mjs';

const ROUGHNESS = Array.from({ length: 11 }, (_, i) => i / 10);
const ROWS = [
  { name: 'metal', f0: [0.95, 0.95, 0.95], albedo: [0, 0, 0] },
  { name: 'dielectric', f0: [0.04, 0.04, 0.04], albedo: [0.8, 0.8, 0.8] },
];
// World layout: unit spheres PITCH apart, the metal row above the
// dielectric row, room for the roughness labels below.
const PITCH = 2.4;
const ROW_Y = [1.25, -1.25];
const FRAME = { left: -PITCH * ROUGHNESS.length / 2, right: PITCH * ROUGHNESS.length / 2, top: 2.45, bottom: -2.95 };
const FRAME_ASPECT = (FRAME.right - FRAME.left) / (FRAME.top - FRAME.bottom);
const VIEW_DIRECTION = new THREE.Vector3(0, 0, 1); // towards the eye
const BACKGROUND_TAN_HALF_FOV = Math.tan((30 / 2) * Math.PI / 180); // vertical
const SUPERSAMPLE = 2;

const viewer = { state: 'loading', error: null, info: null };
window.__viewer = viewer;

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

async function fetchOk(url) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  return response;
}

// What the bake holds, from its manifest: the equirectangular chain and
// irradiance image (.hdr or .exr), and the KTX2 cube maps and BRDF table
// where the bake wrote them.
function readManifest(manifest) {
  const files = Array.isArray(manifest.files) ? manifest.files : [];
  const named = (name) => files.find((f) => f.path === name) || null;
  const image = (f) => /\.(hdr|exr)$/i.test(f.path);
  const chain = files.filter((f) => f.kind === 'specular' && image(f)).sort((a, b) => a.level - b.level);
  return {
    chain,
    irradiance: files.find((f) => f.kind === 'irradiance' && image(f)) || null,
    ktx2: named('specular.ktx2') && named('irradiance.ktx2')
      ? { specular: named('specular.ktx2'), irradiance: named('irradiance.ktx2') } : null,
    brdfTable: named('brdf_lut.ktx2'),
  };
}

// An equirectangular image as a texture whose top row (the +Y pole) is at
// t = 0. HDRLoader returns rows top first and asks for a flip on upload;
// EXRLoader returns them bottom first and asks for none. Both are turned
// around here, so the shaders look up v = acos(d.y) / pi as it is.
async function loadPanorama(url, type) {
  const exr = /\.exr$/i.test(url);
  const loader = (exr ? new EXRLoader() : new HDRLoader()).setDataType(type);
  const texture = await loader.loadAsync(url);
  texture.flipY = exr;
  texture.wrapS = THREE.RepeatWrapping; // azimuth wraps
  texture.wrapT = THREE.ClampToEdgeWrapping;
  texture.minFilter = THREE.LinearFilter;
  texture.magFilter = THREE.LinearFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  return texture;
}

async function loadLatlongLighting(found, type) {
  if (found.chain.length === 0) throw new Error('the bake lists no specular_K images');
  if (!found.irradiance) throw new Error('the bake lists no irradiance image');
  const levels = await Promise.all(found.chain.map((f) => loadPanorama(`ibl/${f.path}`, type)));
  const irradiance = await loadPanorama(`ibl/${found.irradiance.path}`, type);
  const roughness = found.chain.map((f, k) => (typeof f.roughness === 'number'
    ? f.roughness : found.chain.length > 1 ? k / (found.chain.length - 1) : 0));
  return { kind: 'latlong', levels, roughness, irradiance, count: levels.length };
}

// The KTX2 files, read by the browser module that documents how to use
// them in three.js.
async function loadCubeLighting(found) {
  const { loadSpecularCube } = await import('./ktx2-three.mjs');
  const read = async (f) => (await fetchOk(`ibl/${f.path}`)).arrayBuffer();
  const specular = await loadSpecularCube(THREE, await read(found.ktx2.specular));
  const irradiance = await loadSpecularCube(THREE, await read(found.ktx2.irradiance));
  // The number of levels: as the manifest or the loader states it, else
  // level 0 plus the mip levels a three.js cube texture holds beside it.
  const count = found.ktx2.specular.levels || (specular.userData && specular.userData.levels)
    || 1 + (specular.mipmaps ? specular.mipmaps.length : 0);
  return { kind: 'cube', specular, irradiance, count };
}

async function loadBrdfTable(found) {
  const { loadBrdfTable: load } = await import('./ktx2-three.mjs');
  return load(THREE, await (await fetchOk(`ibl/${found.brdfTable.path}`)).arrayBuffer());
}

// The two levels around a roughness and the blend between them. With the
// chain's mapping (level k at roughness k / (L - 1)) this is level
// roughness * (L - 1), split into its whole and fractional parts.
function levelsFor(roughness, levelRoughness) {
  const n = levelRoughness.length;
  if (n === 1 || roughness <= levelRoughness[0]) return { below: 0, above: 0, blend: 0 };
  for (let k = 0; k + 1 < n; ++k) {
    const a = levelRoughness[k], b = levelRoughness[k + 1];
    if (roughness <= b) return { below: k, above: k + 1, blend: b > a ? (roughness - a) / (b - a) : 0 };
  }
  return { below: n - 1, above: n - 1, blend: 0 };
}

function fullScreenTriangle() {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute([-1, -1, 0, 3, -1, 0, -1, 3, 0], 3));
  return geometry;
}

function rawMaterial(vertexShader, fragmentShader, uniforms, defines = {}) {
  return new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3, vertexShader, fragmentShader, uniforms, defines,
    depthTest: true, depthWrite: true,
  });
}

function buildScenes(lighting, brdfTable) {
  const defines = {};
  if (lighting.kind === 'cube') defines.CUBE = '';
  if (brdfTable) defines.BRDF_TABLE = '';
  const shared = {};
  if (brdfTable) shared.brdfTable = { value: brdfTable };
  if (lighting.kind === 'cube') {
    shared.specularCube = { value: lighting.specular };
    shared.irradianceCube = { value: lighting.irradiance };
  } else {
    shared.irradianceMap = { value: lighting.irradiance };
  }

  const spheres = new THREE.Scene();
  const geometry = new THREE.SphereGeometry(1, 128, 64);
  const layout = [];
  ROWS.forEach((row, r) => {
    ROUGHNESS.forEach((roughness, c) => {
      const uniforms = {
        ...shared,
        viewDirection: { value: VIEW_DIRECTION },
        roughness: { value: roughness },
        f0: { value: new THREE.Vector3(...row.f0) },
        albedo: { value: new THREE.Vector3(...row.albedo) },
      };
      if (lighting.kind === 'cube') {
        uniforms.specularLevel = { value: roughness * (lighting.count - 1) };
      } else {
        const { below, above, blend } = levelsFor(roughness, lighting.roughness);
        uniforms.specularBelow = { value: lighting.levels[below] };
        uniforms.specularAbove = { value: lighting.levels[above] };
        uniforms.levelBlend = { value: blend };
      }
      const mesh = new THREE.Mesh(geometry, rawMaterial(glsl.sphereVertex, glsl.sphereFragment, uniforms, defines));
      const x = FRAME.left + PITCH * (c + 0.5);
      mesh.position.set(x, ROW_Y[r], 0);
      spheres.add(mesh);
      layout.push({ row: row.name, roughness, x, y: ROW_Y[r] });
    });
  });

  const backgroundUniforms = { tanHalfFov: { value: new THREE.Vector2() } };
  if (lighting.kind === 'cube') backgroundUniforms.specularCube = { value: lighting.specular };
  else backgroundUniforms.specularBelow = { value: lighting.levels[0] };
  const backgroundMaterial = rawMaterial(glsl.backgroundVertex, glsl.backgroundFragment, backgroundUniforms, defines);
  backgroundMaterial.depthTest = false;
  backgroundMaterial.depthWrite = false;
  const background = new THREE.Scene();
  const backgroundMesh = new THREE.Mesh(fullScreenTriangle(), backgroundMaterial);
  backgroundMesh.frustumCulled = false;
  background.add(backgroundMesh);

  const camera = new THREE.OrthographicCamera(FRAME.left, FRAME.right, FRAME.top, FRAME.bottom, 0.1, 100);
  camera.position.set(0, 0, 10);
  camera.lookAt(0, 0, 0);
  return { spheres, background, backgroundUniforms, camera, layout };
}

// `displayType`: the type of the target the display pass filters, 32-bit
// float where the browser filters those (a sun brighter than 65504 stays
// finite), half float otherwise.
function start(lighting, brdfTable, renderer, displayType) {
  const scenes = buildScenes(lighting, brdfTable);
  const canvas = renderer.domElement;
  const exposure = $('exposure');
  const displayUniforms = { radiance: { value: null }, exposureScale: { value: 1 } };
  const displayMaterial = rawMaterial(glsl.displayVertex, glsl.displayFragment, displayUniforms);
  displayMaterial.depthTest = false;
  const display = new THREE.Scene();
  const displayMesh = new THREE.Mesh(fullScreenTriangle(), displayMaterial);
  displayMesh.frustumCulled = false;
  display.add(displayMesh);
  const ignoredCamera = new THREE.Camera();
  let hdrTarget = null;

  const drawScene = (target) => {
    const aspect = target.width / target.height;
    scenes.backgroundUniforms.tanHalfFov.value.set(BACKGROUND_TAN_HALF_FOV * aspect, BACKGROUND_TAN_HALF_FOV);
    renderer.setRenderTarget(target);
    renderer.clear();
    renderer.render(scenes.background, ignoredCamera);
    renderer.render(scenes.spheres, scenes.camera);
    renderer.setRenderTarget(null);
  };

  const showExposure = () => {
    const ev = Number(exposure.value);
    displayUniforms.exposureScale.value = 2 ** ev;
    $('exposure-value').textContent = `${ev >= 0 ? '+' : ''}${ev.toFixed(1)} EV`;
  };
  const present = () => {
    renderer.setRenderTarget(null);
    renderer.clear();
    renderer.render(display, ignoredCamera);
  };

  // The canvas keeps the frame's aspect; the scene is drawn at twice its
  // size and averaged down by the display pass.
  const layoutCanvas = () => {
    const cssWidth = canvas.parentElement.clientWidth;
    const cssHeight = Math.round(cssWidth / FRAME_ASPECT);
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setSize(cssWidth, cssHeight);
    const width = canvas.width * SUPERSAMPLE;
    const height = canvas.height * SUPERSAMPLE;
    if (hdrTarget) hdrTarget.dispose();
    hdrTarget = new THREE.WebGLRenderTarget(width, height, {
      type: displayType, minFilter: THREE.LinearFilter, magFilter: THREE.LinearFilter, depthBuffer: true,
    });
    displayUniforms.radiance.value = hdrTarget.texture;
    drawScene(hdrTarget);
    showExposure();
    present();
    placeLabels(scenes.layout);
  };

  exposure.addEventListener('input', () => { showExposure(); present(); });
  window.addEventListener('resize', layoutCanvas);
  if (params.has('exposure')) exposure.value = params.get('exposure');
  layoutCanvas();

  // Renders the scene at `width` pixels across (the height follows the
  // frame) into a 32-bit float target and returns its linear radiance:
  // { width, height, data: base64 of Float32 RGBA, row 0 at the top,
  //   spheres: [{ row, roughness, cx, cy, radius }] in those pixels }.
  window.__render = ({ width = 880 } = {}) => {
    const height = Math.round(width / FRAME_ASPECT);
    const target = new THREE.WebGLRenderTarget(width, height, {
      type: THREE.FloatType, minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, depthBuffer: true,
    });
    drawScene(target);
    const bottomUp = new Float32Array(width * height * 4);
    renderer.readRenderTargetPixels(target, 0, 0, width, height, bottomUp);
    target.dispose();
    const rows = new Float32Array(bottomUp.length);
    const stride = width * 4;
    for (let y = 0; y < height; ++y) rows.set(bottomUp.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    const bytes = new Uint8Array(rows.buffer);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const scale = width / (FRAME.right - FRAME.left);
    return {
      width, height, data: btoa(binary),
      spheres: scenes.layout.map((s) => ({
        row: s.row, roughness: s.roughness,
        cx: (s.x - FRAME.left) * scale, cy: (FRAME.top - s.y) * scale, radius: scale,
      })),
    };
  };
}

function placeLabels(layout) {
  const labels = $('labels');
  labels.textContent = '';
  const at = (x, y) => [`${(100 * (x - FRAME.left)) / (FRAME.right - FRAME.left)}%`, `${(100 * (FRAME.top - y)) / (FRAME.top - FRAME.bottom)}%`];
  for (const s of layout.filter((l) => l.row === ROWS[1].name)) {
    const span = document.createElement('span');
    [span.style.left, span.style.top] = at(s.x, FRAME.bottom + 0.38);
    span.textContent = s.roughness.toFixed(1);
    labels.append(span);
  }
  ROWS.forEach((row, r) => {
    const span = document.createElement('span');
    span.className = 'row';
    [span.style.left, span.style.top] = at(FRAME.left + 0.12, ROW_Y[r] + 1.18);
    span.textContent = row.name;
    labels.append(span);
  });
}

function describe(manifest, lighting, brdfTable) {
  const L = lighting.count;
  const input = manifest.input || {};
  const what = input.kind === 'file' ? String(input.path || '').split('/').pop() : 'the built-in test pattern';
  $('source').textContent = `${what}, ${input.width} \u00d7 ${input.height}; ${L} specular level${L > 1 ? 's' : ''} ` +
    `from ${lighting.kind === 'cube' ? 'specular.ktx2 (cube map)' : 'specular_0 \u2026 specular_' + (L - 1)}`;
  const mapping = L > 1
    ? `level = roughness \u00d7 (L \u2212 1) = roughness \u00d7 ${L - 1}, blended linearly between the two nearest levels`
    : 'one level only (every roughness uses level 0)';
  $('mapping').textContent = mapping;
  const brdf = brdfTable ? 'the bake\u2019s table brdf_lut.ktx2' : 'a polynomial fit of the split-sum integral (the bake has no table)';
  $('brdf').textContent = `split-sum scale and bias from ${brdf}`;
  $('caption').textContent = `specular: ${mapping}  \u00b7  diffuse: albedo \u00d7 ${lighting.kind === 'cube' ? 'irradiance.ktx2' : 'irradiance'} (E/\u03c0)` +
    `  \u00b7  BRDF: ${brdfTable ? 'brdf_lut table' : 'polynomial fit'}  \u00b7  top row metal, bottom row dielectric`;
  return { levels: L, lighting: lighting.kind, brdf: brdfTable ? 'table' : 'fit', mapping };
}

async function main() {
  const canvas = $('view');
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true, alpha: false });
  renderer.autoClear = false;
  renderer.setClearColor(0x000000, 1);
  if (!renderer.extensions.has('EXT_color_buffer_float')) throw new Error('this browser cannot render to float targets (EXT_color_buffer_float)');
  const type = renderer.extensions.has('OES_texture_float_linear') ? THREE.FloatType : THREE.HalfFloatType;

  const manifest = await (await fetchOk('ibl/manifest.json')).json();
  const found = readManifest(manifest);
  const wanted = params.get('source');
  if (wanted === 'ktx2' && !found.ktx2) throw new Error('the bake lists no specular.ktx2 and irradiance.ktx2');
  const useCube = Boolean(found.ktx2) && wanted !== 'latlong';
  const lighting = useCube ? await loadCubeLighting(found) : await loadLatlongLighting(found, type);
  const brdfTable = found.brdfTable && params.get('brdf') !== 'fit' ? await loadBrdfTable(found) : null;
  viewer.info = describe(manifest, lighting, brdfTable);
  start(lighting, brdfTable, renderer, type);
}

main().then(
  () => { viewer.state = 'ready'; $('status').textContent = ''; },
  (err) => {
    viewer.state = 'failed';
    viewer.error = String(err && err.message || err);
    $('status').textContent = `cannot show this bake: ${viewer.error}`;
    $('status').className = 'failed';
    console.error(`latlong-ibl viewer: ${viewer.error}`);
  },
);
