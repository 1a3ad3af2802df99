// three.js's part of the engine comparison (test/helpers/engine-page.mjs):
// the scene with MeshStandardMaterial (or MeshPhysicalMaterial), rendered
// into a float target, under
//   own:      three's own runtime prefilter of the panorama
//             (PMREMGenerator.fromEquirectangular), the panorama itself as
//             the background;
//   ours:     the bake through latlong-ibl/three as scene.environment and
//             scene.background;
//   physical: the same bake as the envMap of MeshPhysicalMaterial.
// The panorama is /input/panorama.hdr, the bake /ibl/. `prefilters`
// counts the PMREMGenerator runs, which the bake must not cause.
import * as THREE from 'three';
import { HDRLoader } from 'three/addons/loaders/HDRLoader.js';
import { loadEnvironment } from 'latlong-ibl/three';

const renderer = new THREE.WebGLRenderer();
renderer.setSize(8, 8);

export const prefilters = { count: 0 };
for (const name of ['fromEquirectangular', 'fromCubemap', 'fromScene']) {
  const original = THREE.PMREMGenerator.prototype[name];
  THREE.PMREMGenerator.prototype[name] = function counted(...args) {
    prefilters.count += 1;
    return original.apply(this, args);
  };
}
window.prefilters = prefilters;

function read(target, x, y, w, h) {
  const out = new Float32Array(4 * w * h);
  renderer.readRenderTargetPixels(target, x, y, w, h, out);
  return out;
}

// A scene lit by `environment` (as scene.environment, or as each
// material's envMap with asEnvMap), showing `background`.
function makeScene({ environment, background, Material = THREE.MeshStandardMaterial, asEnvMap = false }) {
  return {
    async spheres(layout) {
      const scene = new THREE.Scene();
      if (!asEnvMap) scene.environment = environment;
      const geometry = new THREE.SphereGeometry(layout.radius, 96, 48);
      for (const s of layout.spheres) {
        const material = new Material({ metalness: s.metalness, roughness: s.roughness, ...(asEnvMap ? { envMap: environment } : {}) });
        material.color.setRGB(...s.color, THREE.LinearSRGBColorSpace);
        const mesh = new THREE.Mesh(geometry, material);
        mesh.position.set(...s.centre);
        scene.add(mesh);
      }
      const { left, right, top, bottom, near, far, position } = layout.camera;
      const camera = new THREE.OrthographicCamera(left, right, top, bottom, near, far);
      camera.position.set(...position);
      camera.lookAt(0, 0, 0);
      const target = new THREE.WebGLRenderTarget(layout.width, layout.height, { type: THREE.FloatType });
      renderer.setRenderTarget(target);
      renderer.render(scene, camera);
      renderer.setRenderTarget(null);
      const pixels = read(target, 0, 0, layout.width, layout.height);
      target.dispose();
      return pixels;
    },
    async background(view) {
      const scene = new THREE.Scene();
      scene.background = background;
      const camera = new THREE.PerspectiveCamera(view.fov, 1, 0.1, 10);
      camera.up.set(...view.up);
      camera.lookAt(...view.direction);
      const target = new THREE.WebGLRenderTarget(view.size, view.size, { type: THREE.FloatType });
      renderer.setRenderTarget(target);
      renderer.render(scene, camera);
      renderer.setRenderTarget(null);
      const c = (view.size - 1) / 2;
      const pixel = read(target, c, c, 1, 1);
      target.dispose();
      return [pixel[0], pixel[1], pixel[2]];
    },
  };
}

let panorama = null;
async function loadPanorama() {
  if (!panorama) {
    panorama = await new HDRLoader().loadAsync('/input/panorama.hdr');
    panorama.mapping = THREE.EquirectangularReflectionMapping;
  }
  return panorama;
}

export const lightings = {
  async own() {
    const image = await loadPanorama();
    const pmrem = new THREE.PMREMGenerator(renderer).fromEquirectangular(image);
    return makeScene({ environment: pmrem.texture, background: image });
  },
  async ours() {
    const environment = await loadEnvironment(renderer, '/ibl/');
    return makeScene({ environment, background: environment });
  },
  async physical() {
    const environment = await loadEnvironment(renderer, '/ibl');
    return makeScene({ environment, background: environment, Material: THREE.MeshPhysicalMaterial, asEnvMap: true });
  },
};
