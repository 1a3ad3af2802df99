'use strict';
// The bake's lighting made with the texel-centre kernels (lib/lighting.js),
// the default: every specular level is prefiltered from the base image
// itself (level 0 is the base image), irradiance is E / pi from the base
// image, sh9.json's coefficients come from the same geometry, and cube faces
// are lookups at their texel centres in GL layout. lib/engine.js calls
// bakeLighting() in place of the six functions' chain unless the job asks
// for the seed kernels.
const lighting = require('./lighting');
const modules = require('./native');
const native = modules.load('lighting');
const { YUP_ORDER, K } = require('./sh');
const { repairNaN } = require('./images');
const { fromGlFaces } = require('./cube-layout');
const { UNIT } = require('./units');
const { drawnPanel, loadEncoder } = require('./preview');

const GL_FACES = ['px', 'nx', 'py', 'ny', 'pz', 'nz']; // lighting.cubeFaces order

const KERNELS = Object.freeze({
  name: 'texel-centre',
  // The file it was loaded from: build/Release/lighting.node or the
  // prebuilt package's.
  module: modules.label('lighting'),
  geometry: 'texel centres: row i at theta = (i + 1/2) pi / H from +Y, column j at phi = ((j + 1/2) / W - 1/2) 2 pi, ' +
    'direction (cos phi sin theta, cos theta, sin phi sin theta); bilinear lookups wrapping in azimuth; solid-angle weights',
  specular: 'lighting.specular: GGX (normal = view = reflection), alpha = roughness^2, filtered importance sampling of the base image',
  irradiance: 'lighting.irradiance: cosine-weighted mean radiance (E / pi)',
  sphericalHarmonics: 'lighting.sphericalHarmonics: radiance coefficients, three.js SphericalHarmonics3 order and frame',
  cube: 'lighting.cubeFaces of the specular level, at their texel centres',
});

const asImage = ({ width, height, data }) => ({ width, height, pixels: data });
const PREVIEW_WIDTH = 320;
const sizeText = (w, h) => `${w} x ${h}`;

// Radiance of nine y-up coefficients (three.js order) at the texel centres
// of a width x height image: the preview's reconstruction panel.
function renderHarmonics(coefficients, width, height) {
  const pixels = new Float32Array(width * height * 3);
  const basis = new Float64Array(9); // of the texel in hand
  // Each column's azimuth, worked out once for every row.
  const cosPhi = new Float64Array(width), sinPhi = new Float64Array(width);
  for (let j = 0; j < width; ++j) {
    const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
    cosPhi[j] = Math.cos(phi);
    sinPhi[j] = Math.sin(phi);
  }
  for (let i = 0; i < height; ++i) {
    const theta = ((i + 0.5) * Math.PI) / height;
    const sinTheta = Math.sin(theta), y = Math.cos(theta);
    for (let j = 0; j < width; ++j) {
      const x = cosPhi[j] * sinTheta, z = sinPhi[j] * sinTheta;
      basis[0] = K.K0; basis[1] = K.K1 * y; basis[2] = K.K1 * z; basis[3] = K.K1 * x; basis[4] = K.K21 * x * y;
      basis[5] = K.K21 * y * z; basis[6] = K.K20 * (3 * z * z - 1); basis[7] = K.K21 * x * z; basis[8] = K.K22 * (x * x - y * y);
      for (let c = 0; c < 3; ++c) {
        let v = 0;
        for (let n = 0; n < 9; ++n) v += basis[n] * coefficients[3 * n + c];
        pixels[3 * (i * width + j) + c] = v > 0 ? v : 0;
      }
    }
  }
  return pixels;
}

function sh9Document(result, base) {
  return {
    unit: UNIT.sh9,
    kernels: KERNELS.name,
    computedFrom: { width: base.width, height: base.height },
    yUp: {
      for: 'SphericalHarmonics3.fromArray(coefficients) and LightProbe in three.js',
      coefficients: result.coefficients,
      layout: 'coefficient n of channel c (0 red, 1 green, 2 blue) at index 3 * n + c',
      frame: 'y-up, the image frame itself: +Y at the top row, an equirectangular texture looks up u = atan2(z, x) / 2 pi + 0.5',
      order: YUP_ORDER,
      meaning: 'radiance coefficients (not pre-convolved); LightProbe applies the cosine convolution itself',
    },
    irradiance: {
      coefficients: result.irradianceCoefficients,
      meaning: 'the same set convolved with the cosine lobe and divided by pi: evaluated, it gives E / pi directly',
    },
  };
}

// The kernels refuse NaN and infinite texels, which an .exr can hold: they
// are replaced, as NaN texels of a result are, by the mean of their finite
// neighbours. Returns how many texels were replaced.
function repairInput(base) {
  const { pixels } = base;
  const counts = native.nonFinite(pixels); // on the module's threads, for its own storage
  if (counts && counts[0] + counts[1] === 0) return 0;
  let bad = 0;
  for (let i = 0; i < pixels.length; ++i) {
    if (!Number.isFinite(pixels[i])) { pixels[i] = NaN; bad += 1; }
  }
  return bad ? repairNaN(base) : 0;
}

// A zero-filled width x height RGB image in the module's storage, which
// every call reads in place: the test pattern is rendered straight into it
// instead of being copied there.
async function storageImage(width, height) {
  const data = await native.allocate(width * height * 3)[0];
  return { width, height, pixels: data };
}

// Images more than twice as wide as a preview panel are reduced on the
// module's threads first, in one call: the panel averages their texels
// anyway. With `keep` the call builds the image's pyramid, which the module
// keeps for the calls that follow on the same image; without, it only
// halves the image that many times.
async function forPreview(img, keep = true) {
  let times = 0;
  for (let w = img.width; w > 2 * PREVIEW_WIDTH; w = Math.ceil(w / 2)) times += 1;
  if (times === 0) return img;
  return asImage(await lighting.reduce({ width: img.width, height: img.height, data: img.pixels }, { times, keep }));
}

// ctx: { plan, input, base, step, progress(id, fraction), writeImage, writeFile, note, exposure,
// encodeAhead(img) (the file bytes of an image, or null where the format has none to make ahead) }.
// The base image moves into the module's storage (base.pixels is replaced)
// unless it is there already, so that every call reads it in place.
// Returns the images of the bake and the preview's panels of the input, of
// each specular level, of the irradiance and of the spherical harmonics'
// reconstruction, drawn at the exposure (lib/preview.js drawnPanel) while
// the module computed the next image:
// { specular, irradiance, reconstruction, preview: { input, specular, irradiance, reconstruction } }.
async function bakeLighting(ctx) {
  const { plan, input, base, step, writeImage, writeFile, note, layout = 'gl', exposure = 0 } = ctx;
  const image = native.owns(base.pixels)
    ? { width: base.width, height: base.height, data: base.pixels }
    : await lighting.copy({ width: base.width, height: base.height, data: base.pixels });
  base.pixels = image.data;
  // Looked over once in the module's storage, on its threads.
  const repaired = repairInput(base);
  if (repaired) note(`${repaired} NaN or infinite input texel${repaired > 1 ? 's' : ''} replaced by the mean of their neighbours`);
  // Nothing writes the base image from here on: the calls find its pyramid
  // without a fingerprint of its texels each (a pass over all of them).
  native.seal(base.pixels);
  // Progress of the step that is running; a call started ahead is quiet.
  let running = null;
  const progress = (id, fraction) => { if (id === running) ctx.progress(id, fraction); };
  const stepOf = (id, label, work) => step(id, label, 0, () => { running = id; return work(); });
  const onProgress = (id) => (fraction) => progress(id, fraction);

  // The module's calls run one after another, each as soon as the one
  // before it has settled, whether or not its step has come: the module's
  // threads go from one call to the next without waiting, while the script
  // thread encodes, writes and draws the results that are in, a step at a
  // time. First the base image's file and panel, whose reduction builds the
  // pyramid every later call reads; then irradiance and the harmonics, whose
  // script-side work (the reconstruction and its panel) is done while the
  // chain's first, longest level computes; then the chain.
  let tail = Promise.resolve();
  const inOrder = (work) => {
    const call = tail.then(work);
    tail = call.catch(() => {});
    call.catch(() => {}); // awaited in its own step
    return call;
  };
  // A reduced copy is given back once drawn, not when the collector next
  // runs.
  const drawnOnce = (img, of) => {
    const panel = drawnPanel(img, exposure);
    if (img !== of) lighting.release(img.pixels);
    return panel;
  };
  // Script-side work on a result waits for the next turn of the event loop,
  // so that the next call has been started first.
  const thenLater = (promise, work) => promise.then((value) => new Promise((resolve, reject) => {
    setImmediate(() => { try { resolve(work(value)); } catch (err) { reject(err); } });
  }));
  // The base image's file is encoded first (it is level 0, and its texels
  // were looked over above), so that its step, which writes it, does not
  // wait for the chain's first levels.
  const baseLevel = plan.levels[0];
  const baseIsLevel0 = Boolean(baseLevel) && baseLevel.level === 0 && baseLevel.width === base.width && baseLevel.height === base.height;
  const baseBytes = baseIsLevel0 && ctx.encodeAhead ? inOrder(() => ctx.encodeAhead(base)) : null;
  const basePanel = thenLater(inOrder(() => forPreview(base)), (img) => drawnOnce(img, base));
  basePanel.catch(() => {});
  const irr = plan.irradiance;
  const irradianceCall = inOrder(() => lighting.irradiance(image, {
    width: irr.width, height: irr.height, onProgress: onProgress('irradiance'),
  }).then(asImage));
  const harmonicsCall = thenLater(inOrder(() => lighting.sphericalHarmonics(image, { onProgress: onProgress('sh9') })), (sh) => {
    const width = Math.min(base.width, 256), height = Math.max(1, Math.min(base.height, 128));
    const reconstruction = { width, height, pixels: renderHarmonics(sh.coefficients, width, height) };
    return { sh, reconstruction, panel: drawnPanel(reconstruction, exposure) };
  });
  harmonicsCall.catch(() => {});
  // Each level's reduction for its panel follows the level at once, before
  // the next level's call, and keeps no pyramid unless cube faces are made
  // from the level: the next level's storage is not yet taken while it runs.
  const cubeLevels = new Set(plan.cube.map((c) => c.level));
  const levelCalls = [];
  const levelPanels = [];
  for (const level of plan.levels) {
    if (level.level === 0 && baseIsLevel0) {
      levelCalls.push(Promise.resolve(base));
      levelPanels.push(basePanel);
      continue;
    }
    const call = inOrder(() => lighting.specular(image, {
      roughness: level.roughness, width: level.width, height: level.height, onProgress: onProgress(`specular-${level.level}`),
    }).then(asImage));
    const reduced = inOrder(() => call.then((out) => forPreview(out, cubeLevels.has(level.level))));
    levelCalls.push(call);
    levelPanels.push(call.then((out) => reduced.then((small) => drawnOnce(small, out))));
    levelPanels[levelPanels.length - 1].catch(() => {}); // awaited in its own step
  }

  // The preview's PNG encoder loads while the first calls run.
  setImmediate(loadEncoder);

  const specular = [];
  const preview = { input: null, specular: [], irradiance: null, reconstruction: null };
  if (input !== base) {
    preview.input = drawnPanel(input, exposure);
    lighting.release(input.pixels); // the input before resampling: only its size is used from here on
  }
  // A level's storage goes back once its file and panel are made, unless
  // cube faces are made from it.
  for (const [k, level] of plan.levels.entries()) {
    const id = `specular-${level.level}`;
    specular.push(await stepOf(id,
      `specular ${level.level + 1}/${plan.levels.length}  ${sizeText(level.width, level.height)}  roughness ${level.roughness.toFixed(3)}`,
      async () => {
        const out = await levelCalls[k];
        await writeImage(`specular_${level.level}`, out, {
          kind: 'specular', level: level.level, roughness: level.roughness, ...(out === base ? { source: 'the base image itself' } : {}),
        }, out === base ? baseBytes : null);
        preview.specular.push(await levelPanels[k]);
        if (out !== base && !cubeLevels.has(level.level)) lighting.release(out.pixels);
        return out;
      }));
  }

  const irradiance = await stepOf('irradiance', `irradiance  ${sizeText(irr.width, irr.height)}`, async () => {
    const out = await irradianceCall;
    await writeImage('irradiance', out, { kind: 'irradiance', source: 'the base image itself' });
    preview.irradiance = drawnPanel(out, exposure);
    return out;
  });

  const reconstruction = await stepOf('sh9', `spherical harmonics  ${sizeText(base.width, base.height)}`, async () => {
    const { sh, reconstruction: image, panel } = await harmonicsCall;
    await writeFile('sh9.json', Buffer.from(JSON.stringify(sh9Document(sh, base), null, 2) + '\n'), { kind: 'sh9' });
    preview.reconstruction = panel;
    return image;
  });

  if (plan.cube.length) {
    await stepOf('cube', `cube faces  ${plan.cube.map((c) => c.faceSize).join(', ')}`, async () => {
      for (const [k, { level, faceSize }] of plan.cube.entries()) {
        const src = specular[level];
        const cube = await lighting.cubeFaces({ width: src.width, height: src.height, data: src.pixels }, {
          faceSize, onProgress: (f) => progress('cube', (k + f) / plan.cube.length),
        });
        const faceFloats = faceSize * faceSize * 3;
        const faces = GL_FACES.map((_, dir) => cube.data.subarray(dir * faceFloats, (dir + 1) * faceFloats));
        for (const { name, pixels, entry } of fromGlFaces(faces, faceSize, layout)) {
          await writeImage(`cube_${level}_${name}`, { width: faceSize, height: faceSize, pixels },
            { kind: 'cube', level, roughness: plan.levels[level].roughness, ...entry, layout });
        }
        lighting.release(cube.data);
      }
    });
  }

  if (!preview.input) preview.input = await basePanel;
  return { specular, irradiance, reconstruction, preview };
}

module.exports = { bakeLighting, storageImage, renderHarmonics, KERNELS, GL_FACES };
