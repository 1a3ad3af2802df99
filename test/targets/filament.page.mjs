// Filament's part of the engine comparison (test/helpers/engine-page.mjs):
// the scene of spheres as a glTF asset built here (metallic-roughness
// materials, Filament's gltfio ubershaders), rendered by Filament's web
// build with post-processing off into a float render target, under
//   ours:      the bake: ibl.ktx through createIblFromKtx1, its `sh` key
//              passed to IndirectLight.Builder().irradianceSh, and
//              skybox.ktx through createSkyFromKtx1;
//   reference: the same scene lit by /reference/ibl.ktx and shown with
//              /reference/skybox.ktx, the cubes the test computes by
//              brute force;
//   lambert:   ours, every sphere a Lambertian white (metallic 0, base
//              colour 1, KHR_materials_specular factor 0: no specular
//              lobe), showing the diffuse light E / pi itself;
//   lambertWithoutHarmonics: the same with ibl.ktx as createIblFromKtx1
//              gives it, without the harmonics (Filament then lights
//              diffuse surfaces from the roughest level).
// The IndirectLight's intensity and the camera's exposure are 1, so that
// the render is the files' radiance. Filament's web build has no read-back
// of a render target, so the page reads its float texture through the
// canvas's own WebGL 2 context, which Filament draws with.
const FILAMENT = '/node_modules/filament/filament.js';
const RGBA32F = 0x8814;

let ready = null;
function loadFilament() {
  if (!ready) {
    ready = (async () => {
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = FILAMENT;
        script.onload = resolve;
        script.onerror = () => reject(new Error(`cannot load ${FILAMENT}`));
        document.head.append(script);
      });
      // filament.js finds filament.wasm beside itself, on this server.
      await new Promise((resolve) => window.Filament.init([], resolve));
      return makeContext(window.Filament);
    })();
  }
  return ready;
}

// The engine on a canvas whose WebGL 2 context the page also holds, with
// the float textures Filament allocates recorded by size.
function makeContext(Filament) {
  const canvas = document.createElement('canvas');
  canvas.width = 8;
  canvas.height = 8;
  document.body.append(canvas);
  // The options Filament.Engine.create asks for: getContext hands it the same context.
  const gl = canvas.getContext('webgl2', { majorVersion: 2, minorVersion: 0, antialias: false, depth: true, alpha: false });
  const floatTextures = new Map();
  const texStorage2D = gl.texStorage2D.bind(gl);
  gl.texStorage2D = (target, levels, format, width, height) => {
    texStorage2D(target, levels, format, width, height);
    if (target === gl.TEXTURE_2D && format === RGBA32F) floatTextures.set(`${width}x${height}`, gl.getParameter(gl.TEXTURE_BINDING_2D));
  };
  const engine = Filament.Engine.create(canvas);
  const swapChain = engine.createSwapChain();
  const renderer = engine.createRenderer();
  renderer.setClearOptions({ clearColor: [0, 0, 0, 0], clear: true });
  return { Filament, gl, engine, swapChain, renderer, floatTextures, targets: new Map(), assetLoader: null };
}

// A float render target of width x height (made once per size).
function renderTarget(ctx, width, height) {
  const key = `${width}x${height}`;
  if (!ctx.targets.has(key)) {
    const { Filament, engine } = ctx;
    const color = Filament.Texture.Builder().width(width).height(height).levels(1)
      .sampler(Filament.Texture$Sampler.SAMPLER_2D).format(Filament.Texture$InternalFormat.RGBA32F)
      .usage(1 | 16).build(engine); // COLOR_ATTACHMENT | SAMPLEABLE
    const depth = Filament.Texture.Builder().width(width).height(height).levels(1)
      .sampler(Filament.Texture$Sampler.SAMPLER_2D).format(Filament.Texture$InternalFormat.DEPTH24)
      .usage(2).build(engine); // DEPTH_ATTACHMENT
    const target = Filament.RenderTarget.Builder()
      .texture(Filament.RenderTarget$AttachmentPoint.COLOR, color)
      .texture(Filament.RenderTarget$AttachmentPoint.DEPTH, depth)
      .build(engine);
    ctx.targets.set(key, target);
  }
  return ctx.targets.get(key);
}

// Renders `view` into its width x height float target and reads it back:
// RGBA floats, bottom row first.
async function renderAndRead(ctx, view, width, height) {
  const { gl, renderer, swapChain } = ctx;
  view.setRenderTarget(renderTarget(ctx, width, height));
  view.setViewport([0, 0, width, height]);
  // beginFrame may skip a frame while earlier ones are in flight.
  let drawn = false;
  for (let tries = 0; tries < 20 && !drawn; ++tries) {
    if (renderer.beginFrame(swapChain)) {
      renderer.renderView(view);
      renderer.endFrame();
      drawn = true;
    }
    ctx.engine.execute();
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  if (!drawn) throw new Error('Filament skipped every frame');
  ctx.engine.execute();
  const texture = ctx.floatTextures.get(`${width}x${height}`);
  if (!texture) throw new Error(`no ${width} x ${height} float texture`);
  const framebuffer = gl.createFramebuffer();
  const previous = gl.getParameter(gl.READ_FRAMEBUFFER_BINDING);
  const packBuffer = gl.getParameter(gl.PIXEL_PACK_BUFFER_BINDING);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
  gl.bindFramebuffer(gl.READ_FRAMEBUFFER, framebuffer);
  gl.framebufferTexture2D(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  const out = new Float32Array(4 * width * height);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.FLOAT, out);
  gl.bindFramebuffer(gl.READ_FRAMEBUFFER, previous);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, packBuffer);
  gl.deleteFramebuffer(framebuffer);
  return out;
}

// A UV sphere of radius r: positions and normals (floats), and 16-bit indices.
function sphereGeometry(r, columns = 96, rows = 48) {
  const positions = [], normals = [], indices = [];
  for (let i = 0; i <= rows; ++i) {
    const theta = (i * Math.PI) / rows;
    for (let j = 0; j <= columns; ++j) {
      const phi = (j * 2 * Math.PI) / columns;
      const n = [-Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
      normals.push(...n);
      positions.push(...n.map((v) => r * v));
    }
  }
  for (let i = 0; i < rows; ++i) {
    for (let j = 0; j < columns; ++j) {
      const a = i * (columns + 1) + j, b = a + columns + 1;
      if (i > 0) indices.push(a, b, a + 1);
      if (i < rows - 1) indices.push(b, b + 1, a + 1);
    }
  }
  return { positions: new Float32Array(positions), normals: new Float32Array(normals), indices: new Uint16Array(indices) };
}

// A binary glTF of the layout's spheres, each with its own material (the
// test of docs/filament.md's page writes one as its model).
export function spheresGlb(layout, material) {
  const g = sphereGeometry(layout.radius);
  const parts = [g.positions, g.normals, g.indices].map((a) => new Uint8Array(a.buffer));
  const offsets = [0, parts[0].length, parts[0].length + parts[1].length];
  const binLength = (offsets[2] + parts[2].length + 3) & ~3;
  const count = g.positions.length / 3;
  const json = {
    asset: { version: '2.0' },
    extensionsUsed: ['KHR_materials_specular'],
    buffers: [{ byteLength: binLength }],
    bufferViews: [
      { buffer: 0, byteOffset: offsets[0], byteLength: parts[0].length, target: 34962 },
      { buffer: 0, byteOffset: offsets[1], byteLength: parts[1].length, target: 34962 },
      { buffer: 0, byteOffset: offsets[2], byteLength: parts[2].length, target: 34963 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count, type: 'VEC3', min: [-layout.radius, -layout.radius, -layout.radius], max: [layout.radius, layout.radius, layout.radius] },
      { bufferView: 1, componentType: 5126, count, type: 'VEC3' },
      { bufferView: 2, componentType: 5123, count: g.indices.length, type: 'SCALAR' },
    ],
    materials: layout.spheres.map((s) => material(s)),
    meshes: layout.spheres.map((s, k) => ({ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: k }] })),
    nodes: layout.spheres.map((s, k) => ({ mesh: k, translation: s.centre })),
    scenes: [{ nodes: layout.spheres.map((s, k) => k) }],
    scene: 0,
  };
  let text = JSON.stringify(json);
  while (text.length % 4) text += ' ';
  const jsonBytes = new TextEncoder().encode(text);
  const total = 12 + 8 + jsonBytes.length + 8 + binLength;
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true); // glTF
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, jsonBytes.length, true);
  view.setUint32(16, 0x4e4f534a, true); // JSON
  out.set(jsonBytes, 20);
  const bin = 20 + jsonBytes.length;
  view.setUint32(bin, binLength, true);
  view.setUint32(bin + 4, 0x004e4942, true); // BIN
  parts.forEach((p, k) => out.set(p, bin + 8 + offsets[k]));
  return out;
}

const standard = (s) => ({
  pbrMetallicRoughness: { baseColorFactor: [...s.color, 1], metallicFactor: s.metalness, roughnessFactor: s.roughness },
});
const lambertian = () => ({
  pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1], metallicFactor: 0, roughnessFactor: 1 },
  extensions: { KHR_materials_specular: { specularFactor: 0 } },
});

async function loadAsset(ctx, glb) {
  if (!ctx.assetLoader) ctx.assetLoader = ctx.engine.createAssetLoader();
  const asset = ctx.assetLoader.createAsset(glb);
  await new Promise((resolve) => asset.loadResources(resolve, null, null, 1));
  return asset;
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

// The IndirectLight and Skybox of a folder with ibl.ktx and skybox.ktx.
async function loadLighting(ctx, folder, { harmonics = true } = {}) {
  const { Filament, engine } = ctx;
  const [iblBytes, skyBytes] = await Promise.all([fetchBytes(`${folder}ibl.ktx`), fetchBytes(`${folder}skybox.ktx`)]);
  let ibl = engine.createIblFromKtx1(iblBytes);
  if (harmonics) {
    const reflections = ibl.getReflectionsTexture();
    const shfloats = ibl.shfloats;
    engine.destroyIndirectLight(ibl);
    ibl = Filament.IndirectLight.Builder().reflections(reflections).irradianceSh(3, shfloats).build(engine);
  }
  ibl.setIntensity(1);
  const skybox = engine.createSkyFromKtx1(skyBytes);
  return { ibl, skybox };
}

function makeScene(ctx, lighting, material = standard) {
  const { Filament, engine } = ctx;
  return {
    async spheres(layout) {
      const { ibl } = await lighting;
      const scene = engine.createScene();
      scene.setIndirectLight(ibl);
      const asset = await loadAsset(ctx, spheresGlb(layout, material));
      scene.addEntities(asset.getEntities());
      const camera = engine.createCamera(Filament.EntityManager.get().create());
      const { left, right, top, bottom, near, far, position } = layout.camera;
      camera.setProjection(Filament.Camera$Projection.ORTHO, left, right, bottom, top, near, far);
      camera.lookAt(position, [0, 0, 0], [0, 1, 0]);
      camera.setExposureDirect(1);
      const view = engine.createView();
      view.setCamera(camera);
      view.setScene(scene);
      view.setPostProcessingEnabled(false);
      const pixels = await renderAndRead(ctx, view, layout.width, layout.height);
      engine.destroyView(view);
      scene.removeEntities(asset.getEntities());
      ctx.assetLoader.destroyAsset(asset);
      engine.destroyScene(scene);
      return pixels;
    },
    async background(v) {
      const { ibl, skybox } = await lighting;
      const scene = engine.createScene();
      scene.setIndirectLight(ibl);
      scene.setSkybox(skybox);
      const camera = engine.createCamera(Filament.EntityManager.get().create());
      camera.setProjectionFov(v.fov, 1, 0.1, 10, Filament.Camera$Fov.VERTICAL);
      camera.lookAt([0, 0, 0], v.direction, v.up);
      camera.setExposureDirect(1);
      const view = engine.createView();
      view.setCamera(camera);
      view.setScene(scene);
      view.setPostProcessingEnabled(false);
      const pixels = await renderAndRead(ctx, view, v.size, v.size);
      engine.destroyView(view);
      engine.destroyScene(scene);
      const c = 4 * (((v.size - 1) / 2) * v.size + (v.size - 1) / 2);
      return [pixels[c], pixels[c + 1], pixels[c + 2]];
    },
  };
}

const cache = new Map();
function lightingOf(ctx, folder, options) {
  const key = `${folder} ${JSON.stringify(options || {})}`;
  if (!cache.has(key)) cache.set(key, loadLighting(ctx, folder, options));
  return cache.get(key);
}

export const lightings = {
  async ours() {
    const ctx = await loadFilament();
    return makeScene(ctx, lightingOf(ctx, '/ibl/'));
  },
  async reference() {
    const ctx = await loadFilament();
    return makeScene(ctx, lightingOf(ctx, '/reference/'));
  },
  async lambert() {
    const ctx = await loadFilament();
    return makeScene(ctx, lightingOf(ctx, '/ibl/'), lambertian);
  },
  async lambertWithoutHarmonics() {
    const ctx = await loadFilament();
    return makeScene(ctx, lightingOf(ctx, '/ibl/', { harmonics: false }), lambertian);
  },
};
