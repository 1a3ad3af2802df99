// PlayCanvas's part of the engine comparison (test/helpers/engine-page.mjs):
// the scene with StandardMaterial (metalness workflow, gloss = 1 -
// roughness), rendered into a float target with linear tone mapping and
// no output gamma, lit by scene.envAtlas alone (no skybox cube map: the sky
// and every reflection read the atlas) under
//   own:   PlayCanvas's own atlas of the panorama:
//          EnvLighting.generateLightingSource of the .hdr texture, then
//          EnvLighting.generateAtlas of that cube;
//   ours:  the bake's envAtlas.png (/ibl/), a texture asset of type rgbp;
//   float: the bake's envAtlas.dds (/ibl-float/), as PlayCanvas's DDS
//          loader reads it.
// The harness gives the scene in the bake's frame (+X the panorama's
// middle); PlayCanvas's world sees the panorama's middle along +Z (with its
// own atlas as with the bake), so every position and direction is turned
// a quarter about +Y on the way in: (x, y, z) -> (-z, y, x).
// `atlasBytes(name)` reads an atlas back as PlayCanvas holds it on the GPU.
import * as pc from 'playcanvas';

const canvas = document.createElement('canvas');
canvas.width = canvas.height = 8;
document.body.append(canvas);
const device = await pc.createGraphicsDevice(canvas, { deviceTypes: ['webgl2'], antialias: false });
const app = new pc.AppBase(canvas);
const options = new pc.AppOptions();
options.graphicsDevice = device;
options.componentSystems = [pc.RenderComponentSystem, pc.CameraComponentSystem];
options.resourceHandlers = [pc.TextureHandler];
app.init(options);
app.autoRender = false;
app.start();

const toWorld = ([x, y, z]) => new pc.Vec3(-z, y, x);
const FAR = 4000;

function loadTexture(url, data = {}) {
  const asset = new pc.Asset(url, 'texture', { url }, data);
  app.assets.add(asset);
  return new Promise((resolve, reject) => {
    asset.ready(() => resolve(asset.resource));
    asset.once('error', (err) => reject(new Error(`${url}: ${err}`)));
    app.assets.load(asset);
  });
}

// Renders the scene through `camera` (an entity with a camera component)
// into a float target of width x height and reads its pixels back, bottom
// row first.
async function renderInto(camera, width, height, x = 0, y = 0, w = width, h = height) {
  const colorBuffer = new pc.Texture(device, {
    width, height, format: pc.PIXELFORMAT_RGBA32F, mipmaps: false,
    minFilter: pc.FILTER_NEAREST, magFilter: pc.FILTER_NEAREST,
  });
  const renderTarget = new pc.RenderTarget({ colorBuffer, depth: true });
  camera.camera.renderTarget = renderTarget;
  app.root.addChild(camera);
  app.render();
  const pixels = await colorBuffer.read(x, y, w, h, { renderTarget, immediate: true });
  camera.destroy();
  renderTarget.destroy();
  colorBuffer.destroy();
  return pixels;
}

function cameraEntity(settings) {
  const camera = new pc.Entity('camera');
  camera.addComponent('camera', {
    clearColor: new pc.Color(0, 0, 0, 1), toneMapping: pc.TONEMAP_LINEAR, gammaCorrection: pc.GAMMA_NONE,
    frustumCulling: false, ...settings,
  });
  return camera;
}

let sphereMesh = null;
function makeScene(envAtlas) {
  return {
    async spheres(layout) {
      app.scene.envAtlas = envAtlas;
      app.scene.skyboxMip = 0;
      if (!sphereMesh) {
        sphereMesh = pc.Mesh.fromGeometry(device, new pc.SphereGeometry({ radius: layout.radius, latitudeBands: 48, longitudeBands: 96 }));
        sphereMesh.incRefCount(); // kept when a scene's mesh instances are destroyed
      }
      const group = new pc.Entity('spheres');
      for (const s of layout.spheres) {
        const material = new pc.StandardMaterial();
        material.useMetalness = true;
        material.metalness = s.metalness;
        material.gloss = 1 - s.roughness;
        // StandardMaterial takes colours in sRGB and makes them linear.
        material.diffuse = new pc.Color(...s.color).gamma();
        material.update();
        const entity = new pc.Entity();
        entity.addComponent('render', { meshInstances: [new pc.MeshInstance(sphereMesh, material)] });
        entity.setPosition(toWorld(s.centre));
        group.addChild(entity);
      }
      app.root.addChild(group);
      const { left, right, top, bottom, near, far, position } = layout.camera;
      const camera = cameraEntity({
        projection: pc.PROJECTION_ORTHOGRAPHIC, orthoHeight: (top - bottom) / 2,
        aspectRatioMode: pc.ASPECT_MANUAL, aspectRatio: (right - left) / (top - bottom),
        nearClip: near + 5 * (FAR - 1), farClip: far + 5 * (FAR - 1),
      });
      // PlayCanvas lights a pixel as seen from the camera's position, for
      // an orthographic camera too: far away along the same line, the view
      // directions across the picture are parallel to within 0.1 degree.
      camera.setPosition(toWorld(position.map((v) => v * FAR)));
      camera.lookAt(pc.Vec3.ZERO, pc.Vec3.UP);
      const pixels = await renderInto(camera, layout.width, layout.height);
      group.destroy();
      return pixels;
    },
    async background(view) {
      app.scene.envAtlas = envAtlas;
      app.scene.skyboxMip = 0;
      const camera = cameraEntity({ fov: view.fov, nearClip: 0.1, farClip: 10, aspectRatioMode: pc.ASPECT_MANUAL, aspectRatio: 1 });
      camera.setPosition(0, 0, 0);
      camera.lookAt(toWorld(view.direction), toWorld(view.up));
      const c = (view.size - 1) / 2;
      const pixel = await renderInto(camera, view.size, view.size, c, c, 1, 1);
      return [pixel[0], pixel[1], pixel[2]];
    },
  };
}

const atlases = {};
async function atlas(name) {
  if (!atlases[name]) {
    if (name === 'own') {
      const panorama = await loadTexture('/input/panorama.hdr');
      atlases[name] = pc.EnvLighting.generateAtlas(pc.EnvLighting.generateLightingSource(panorama));

    } else if (name === 'ours') {
      atlases[name] = await loadTexture('/ibl/envAtlas.png', { type: 'rgbp', mipmaps: false });
    } else {
      atlases[name] = await loadTexture('/ibl-float/envAtlas.dds');
    }
  }
  return atlases[name];
}

export const lightings = {
  own: async () => makeScene(await atlas('own')),
  ours: async () => makeScene(await atlas('ours')),
  float: async () => makeScene(await atlas('float')),
};

// An atlas as PlayCanvas holds it, read back from the GPU: its bytes
// (RGBA8, RGBP) or floats, row 0 first, with its format and type.
window.atlasTexels = async (name) => {
  const texture = await atlas(name);
  const texels = await texture.read(0, 0, texture.width, texture.height, { immediate: true });
  let text = '';
  const bytes = new Uint8Array(texels.buffer, texels.byteOffset, texels.byteLength);
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { width: texture.width, height: texture.height, format: texture.format, type: texture.type, encoding: texture.encoding, base64: btoa(text) };
};
