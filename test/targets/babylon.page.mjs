// Babylon.js's part of the engine comparison (test/helpers/engine-page.mjs):
// the scene with PBRMaterial spheres, rendered into a float target, under
//   own:  Babylon's own runtime prefilter of the panorama (HDRCubeTexture
//         with prefilterOnLoad, its spherical polynomial from its own cube),
//         at the bake's face size;
//   env:  the bake's environment.env through new CubeTexture(url, scene);
//   dds:  the bake's environment.dds through CubeTexture.CreateFromPrefilteredData;
// each as scene.environmentTexture, and shown as the background through
// the scene helper's default skybox. The panorama is /input/panorama.hdr,
// the bake /ibl/.
//
// Babylon's world is left-handed and its cube textures show the panorama
// with x and z exchanged; the harness's scene is in the bake's frame. The
// page places everything at (z, y, x) of the harness's coordinates, which
// undoes both at once: a view ray along d of the harness is a ray along
// (d.z, d.y, d.x) in Babylon, which looks up the panorama along d, and the
// picture is the harness's, +x to the right.
import { Engine } from '@babylonjs/core/Engines/engine.js';
import { Constants } from '@babylonjs/core/Engines/constants.js';
import { Scene } from '@babylonjs/core/scene.js';
import { Vector3 } from '@babylonjs/core/Maths/math.vector.js';
import { Color3, Color4 } from '@babylonjs/core/Maths/math.color.js';
import { Camera } from '@babylonjs/core/Cameras/camera.js';
import { FreeCamera } from '@babylonjs/core/Cameras/freeCamera.js';
import { PBRMaterial } from '@babylonjs/core/Materials/PBR/pbrMaterial.js';
import { CubeTexture } from '@babylonjs/core/Materials/Textures/cubeTexture.js';
import { HDRCubeTexture } from '@babylonjs/core/Materials/Textures/hdrCubeTexture.js';
import { RawCubeTexture } from '@babylonjs/core/Materials/Textures/rawCubeTexture.js';
import { HDRFiltering } from '@babylonjs/core/Materials/Textures/Filtering/hdrFiltering.js';
import { CubeMapToSphericalPolynomialTools } from '@babylonjs/core/Misc/HighDynamicRange/cubemapToSphericalPolynomial.js';
import { RenderTargetTexture } from '@babylonjs/core/Materials/Textures/renderTargetTexture.js';
import { CreateSphere } from '@babylonjs/core/Meshes/Builders/sphereBuilder.js';
// Side effects that the modules above leave out and the index of
// @babylonjs/core brings: textures' spherical polynomials (without it a
// .dds, unlike an .env, would light no diffuse) and the scene helpers'
// default skybox.
import '@babylonjs/core/Materials/Textures/baseTexture.polynomial.js';
import '@babylonjs/core/Helpers/sceneHelpers.js';

const canvas = document.createElement('canvas');
canvas.width = 8;
canvas.height = 8;
const engine = new Engine(canvas, false, { preserveDrawingBuffer: false, stencil: false });

const FAR_BACK = 10000;

// A harness point or direction in Babylon's world.
const toWorld = ([x, y, z]) => new Vector3(z, y, x);

function newScene() {
  const scene = new Scene(engine);
  scene.clearColor = new Color4(0, 0, 0, 1);
  // Linear radiance out of the materials: image processing is left to a
  // post process that is never added, and the final clamp is off.
  scene.imageProcessingConfiguration.applyByPostProcess = true;
  scene.imageProcessingConfiguration.skipFinalColorClamp = true;
  return scene;
}

// Resolves once `texture` is loaded and has its spherical polynomial (a
// .dds gets it a moment later, computed from its level 0 on first asking).
async function loaded(texture) {
  await new Promise((resolve, reject) => {
    if (texture.isReady()) resolve();
    else texture.onLoadObservable.addOnce(() => resolve());
    if (texture.loadingError) reject(new Error(`cannot load ${texture.name}`));
  });
  const started = performance.now();
  while (!texture.sphericalPolynomial) {
    if (performance.now() - started > 60000) throw new Error(`${texture.name} has no spherical polynomial after 60 s`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return texture;
}

// Renders `meshes` seen by `camera` into a float target of w x h and reads
// it back (RGBA floats, bottom row first).
async function renderFloat(scene, camera, meshes, w, h) {
  const target = new RenderTargetTexture('readback', { width: w, height: h }, scene, {
    generateMipMaps: false, type: Constants.TEXTURETYPE_FLOAT, samplingMode: Constants.TEXTURE_NEAREST_SAMPLINGMODE,
  });
  target.renderList = meshes;
  target.activeCamera = camera;
  scene.activeCamera = camera;
  await scene.whenReadyAsync();
  // Shaders compile per render pass, the target's own among them: wait
  // until every mesh can be drawn into it.
  const started = performance.now();
  while (!target.isReadyForRendering()) {
    if (performance.now() - started > 60000) throw new Error('the render target is not ready after 60 s');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  target.render();
  const pixels = await target.readPixels();
  target.dispose();
  return new Float32Array(pixels.buffer, pixels.byteOffset, pixels.byteLength / 4);
}

// A scene lit by `environment` (a cube texture already loaded), showing it
// as the skybox.
function makeScene(scene, environment) {
  scene.environmentTexture = environment;
  let skybox = null;
  return {
    async spheres(layout) {
      const meshes = layout.spheres.map((s, k) => {
        const mesh = CreateSphere(`sphere${k}`, { diameter: 2 * layout.radius, segments: 64 }, scene);
        mesh.position = toWorld(s.centre);
        const material = new PBRMaterial(`material${k}`, scene);
        material.metallic = s.metalness;
        material.roughness = s.roughness;
        material.albedoColor = new Color3(...s.color);
        mesh.material = material;
        return mesh;
      });
      // Babylon's materials take the view direction from the camera's
      // position even through an orthographic projection: the camera stands
      // FAR_BACK away along the same line, so that the view rays across the
      // picture are parallel within a few hundredths of a degree.
      const { left, right, top, bottom, near, far, position } = layout.camera;
      const distance = Math.hypot(...position);
      const camera = new FreeCamera('spheres', toWorld(position).scale(FAR_BACK / distance), scene);
      camera.setTarget(Vector3.Zero());
      camera.mode = Camera.ORTHOGRAPHIC_CAMERA;
      Object.assign(camera, {
        orthoLeft: left, orthoRight: right, orthoTop: top, orthoBottom: bottom,
        minZ: FAR_BACK - distance + near, maxZ: FAR_BACK - distance + far,
      });
      const pixels = await renderFloat(scene, camera, meshes, layout.width, layout.height);
      for (const mesh of meshes) mesh.dispose(false, true);
      camera.dispose();
      return pixels;
    },
    // The default skybox of the scene helpers, made once: a box whose
    // PBRMaterial shows a copy of the texture in skybox mode at level 0.
    async background(view) {
      skybox = skybox || scene.createDefaultSkybox(environment, true, 8, 0, false);
      const camera = new FreeCamera('background', Vector3.Zero(), scene);
      camera.upVector = toWorld(view.up);
      camera.setTarget(toWorld(view.direction));
      Object.assign(camera, { fov: (view.fov * Math.PI) / 180, minZ: 0.1, maxZ: 20 });
      const pixels = await renderFloat(scene, camera, [skybox], view.size, view.size);
      camera.dispose();
      const c = 4 * (((view.size - 1) / 2) * view.size + (view.size - 1) / 2);
      return [pixels[c], pixels[c + 1], pixels[c + 2]];
    },
  };
}

let manifest = null;
async function faceSize() {
  manifest = manifest || await (await fetch('/ibl/manifest.json')).json();
  return manifest.files.find((f) => f.path === 'environment.env').faceSize;
}

// One scene at a time: each lighting starts a new one.
let current = null;
function fresh() {
  if (current) current.dispose();
  current = newScene();
  return current;
}

// Babylon's own prefilter runs, counted: the bake must cause none.
export const prefilters = { count: 0 };
const prefilter = HDRFiltering.prototype.prefilter;
HDRFiltering.prototype.prefilter = function counted(...args) {
  prefilters.count += 1;
  return prefilter.apply(this, args);
};

// Babylon's own prefilter (HDRFiltering, which HDRCubeTexture runs with
// prefilterOnLoad) and its own polynomial of a cube (CubeMapToSphericalPolynomialTools,
// which HDRCubeTexture runs on its cube), applied to /input/cube.bin: six
// faces of RGB floats in GL order, rows top first, in Babylon's frame,
// which the test computes from the panorama.
async function exactTexture(scene, size) {
  const rgb = new Float32Array(await (await fetch('/input/cube.bin')).arrayBuffer());
  const faces = Array.from({ length: 6 }, (_, f) => {
    const face = new Float32Array(4 * size * size);
    for (let t = 0; t < size * size; ++t) {
      const from = 3 * (f * size * size + t);
      face.set([rgb[from], rgb[from + 1], rgb[from + 2], 1], 4 * t);
    }
    return face;
  });
  const texture = new RawCubeTexture(scene, faces, size, Constants.TEXTUREFORMAT_RGBA, Constants.TEXTURETYPE_FLOAT, true, false,
    Constants.TEXTURE_TRILINEAR_SAMPLINGMODE);
  texture.gammaSpace = false; // linear radiance, as HDRCubeTexture's own cube
  texture.sphericalPolynomial = CubeMapToSphericalPolynomialTools.ConvertCubeMapToSphericalPolynomial({
    size, right: faces[0], left: faces[1], up: faces[2], down: faces[3], front: faces[4], back: faces[5],
    format: Constants.TEXTUREFORMAT_RGBA, type: Constants.TEXTURETYPE_FLOAT, gammaSpace: false,
  });
  await new HDRFiltering(engine).prefilter(texture);
  return texture;
}

const textures = {
  own: async (scene) => new HDRCubeTexture('/input/panorama.hdr', scene, await faceSize(), false, true, false, true),
  ours: (scene) => new CubeTexture('/ibl/environment.env', scene),
  dds: (scene) => CubeTexture.CreateFromPrefilteredData('/ibl/environment.dds', scene),
  exact: async (scene) => exactTexture(scene, await faceSize()),
};

export const lightings = Object.fromEntries(Object.entries(textures).map(([name, make]) => [name, async () => {
  const scene = fresh();
  return makeScene(scene, await loaded(await make(scene)));
}]));

// What the test reads besides the pictures: the spherical polynomial each
// lighting's texture holds, and the cube Babylon's HDRCubeTexture makes of
// the panorama before prefiltering (level 0, RGBA floats per face, as
// readPixels gives them), at the bake's face size.
const TERMS = ['x', 'y', 'z', 'xx', 'yy', 'zz', 'yz', 'zx', 'xy'];
window.babylon = {
  async polynomials() {
    const out = {};
    for (const [name, make] of Object.entries(textures)) {
      const texture = await loaded(await make(fresh()));
      out[name] = Object.fromEntries(TERMS.map((t) => [t, texture.sphericalPolynomial[t].asArray()]));
    }
    return out;
  },
  async ownCube() {
    const texture = await loaded(new HDRCubeTexture('/input/panorama.hdr', fresh(), await faceSize(), false, true, false, false));
    const faces = [];
    for (let f = 0; f < 6; ++f) faces.push(Array.from(await texture.readPixels(f, 0, undefined, false)));
    return faces;
  },
  // How Babylon's DDS loader holds environment.dds: a cube of half or
  // single floats, its size, and the level mapping it reads it with.
  async ddsTexture() {
    const texture = await loaded(CubeTexture.CreateFromPrefilteredData('/ibl/environment.dds', fresh()));
    const internal = texture.getInternalTexture();
    return {
      isCube: texture.isCube && internal.isCube, width: internal.width, height: internal.height, type: internal.type,
      halfFloat: Constants.TEXTURETYPE_HALF_FLOAT, float: Constants.TEXTURETYPE_FLOAT,
      lodGenerationScale: texture.lodGenerationScale, linearSpecularLOD: texture.linearSpecularLOD,
    };
  },
  prefilters,
};
