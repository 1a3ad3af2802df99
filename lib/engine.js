'use strict';
// The bake itself, run in a child process by lib/bake.js. The module prints
// its progress and messages on file descriptor 1; this process writes its
// own events on the same descriptor, one per line after a record separator
// byte, so the parent reads both in the order they happened.
// Its standard input is a pipe from the bake, which ends when the bake dies,
// however it dies. A thread of the lighting module watches it and ends this
// process at once, even in the middle of a long call of the module on the
// script thread. Where the module cannot watch it, the engine runs on a
// worker thread and the main thread watches the pipe (lib/lifeline.js).
const { isMainThread, workerData, parentPort } = require('node:worker_threads');
const native = require('./native');
const lightingModule = native.load('lighting');
const onMainThread = isMainThread && typeof lightingModule.tieToParent === 'function' &&
  (lightingModule.tieToParent() || !require('./lifeline').watchesStandardInput());
if (isMainThread && !onMainThread) return void require('./lifeline').runOnWorker(__filename, process.argv[2]);
const fs = require('node:fs');
const path = require('node:path');
const ibl = require('..');
const { BakeError } = require('./errors');
const { decodeFile } = require('./decode');
const { encodeImage, repairNaN } = require('./images');
const { orientFace, orderFaces, DESCRIPTION: CUBE_LAYOUT } = require('./cube-layout');
const { planBake, halve } = require('./plan');
const { resample } = require('./resample');
const { renderPreview } = require('./preview');
const sh = require('./sh');
const { bakeLighting, storageImage, KERNELS } = require('./chain');
const { getTarget } = require('./targets');
const { makeAsk } = require('./targets/pipeline');

const EVENT = '\u001e';
const { UNIT } = require('./units');

function emit(event) {
  fs.writeSync(1, EVENT + JSON.stringify(event) + '\n');
}

const steps = [];
let currentStep = null;
async function step(id, label, rows, work) {
  currentStep = id;
  emit({ type: 'step', id, label, rows });
  const start = process.hrtime.bigint();
  const result = await work();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  steps.push({ id, label, ms: Math.round(ms * 1000) / 1000 });
  emit({ type: 'done', id, ms });
  return result;
}

const image = (width, height) => ({ width, height, pixels: new Float32Array(width * height * 3) });
const sizeText = (w, h) => `${w} x ${h}`;
const fixed = (x, n) => Number(x.toFixed(n));

async function run(job) {
  const { out, format } = job;
  // The target's conventions and writers (lib/targets/); a job that names
  // none (as the benchmark makes them) is the equirectangular chain.
  if (job.target === undefined) job.target = 'equirect';
  const target = getTarget(job.target);
  const files = [];
  const notes = [];
  const note = (text) => { notes.push(text); emit({ type: 'note', text }); };

  async function writeFile(name, data, entry) {
    try {
      fs.writeFileSync(path.join(out, name), data);
    } catch (err) {
      throw new BakeError('output', `cannot write ${name}: ${err.code === 'ENOSPC' ? 'no space left on the device' : err.message}`);
    }
    files.push({ path: name, bytes: data.length, ...entry, ...(UNIT[entry.kind] ? { unit: UNIT[entry.kind] } : {}), step: currentStep });
  }
  // `encoded`, when given, is the file's bytes encoded ahead (encodeAhead).
  async function writeImage(name, img, entry, encoded = null) {
    if (target.chain !== 'write') return; // the target's own files take their place
    const file = `${name}.${format}`;
    const repaired = encoded ? 0 : repairNaN(img);
    if (repaired) note(`${file}: ${repaired} NaN texel${repaired > 1 ? 's' : ''} from the module replaced by the mean of their neighbours`);
    const data = await (encoded || encodeImage(format, img.pixels, img.width, img.height));
    await writeFile(file, data, { width: img.width, height: img.height, format, ...entry, ...(repaired ? { repairedTexels: repaired } : {}) });
    // Bytes the lighting module encoded go back to the system once written.
    lightingModule.release(data);
  }

  // Input.
  // The plan is made within the first step, so that an option that does not
  // fit the input fails before any step is reported as done.
  // A target that makes no chain has no levels of one.
  let plan;
  const planFor = (w, h) => {
    if (target.chain) return planBake(w, h, job);
    return { ...planBake(w, h, { ...job, levels: 1 }), levels: [] };
  };
  const input = await step('load', job.input ? `read ${path.basename(job.input)}` : 'render test pattern', 0, async () => {
    let img;
    if (job.input) {
      // The bake opened the input and handed this process its descriptor.
      const opened = job.inputFd === undefined ? job.input : { path: job.input, fd: job.inputFd, size: job.inputSize };
      img = await decodeFile(job.input, opened);
      for (const text of img.notes) note(text);
      plan = planFor(img.width, img.height);
    } else {
      const [w, h] = job.patternSize;
      plan = planFor(w, h);
      // The texel-centre kernels read the pattern where it is rendered.
      img = { format: 'pattern', ...(job.kernels === 'seed' ? image(w, h) : await storageImage(w, h)) };
      ibl.test1(img.pixels, w, h);
    }
    plan.target = target.plan ? target.plan(plan, job, ibl) : null;
    return img;
  });
  const source = job.input
    ? { kind: 'file', path: path.resolve(job.input), format: input.format, width: input.width, height: input.height, ...input.details }
    : { kind: 'pattern', width: input.width, height: input.height };
  emit({ type: 'plan', levels: plan.levels.length, cube: plan.cube.length });
  let base = input;
  if (plan.resampledFrom) {
    base = await step('resample', `resample to ${sizeText(plan.base.width, plan.base.height)}`, 0, async () => ({
      width: plan.base.width, height: plan.base.height,
      pixels: resample(input.pixels, input.width, input.height, plan.base.width, plan.base.height),
    }));
    note(`resampled ${sizeText(input.width, input.height)} to ${sizeText(base.width, base.height)} so that it halves ${plan.levels.length - 1} times`);
  } else if (plan.chainStop) {
    note(`the chain stops at ${plan.levels.length} levels: ${plan.chainStop} (--resample makes a size that halves evenly)`);
  }

  // The lighting: the texel-centre kernels (lib/chain.js) unless the job
  // asks for the six functions.
  let specular, irradiance, shResult, shown;
  if (job.kernels !== 'seed') {
    const progress = (id, fraction) => emit({ type: 'progress', id, fraction });
    let reconstruction;
    ({ specular, irradiance, reconstruction, preview: shown } =
      await bakeLighting({
        plan, input, base, step, progress, writeImage, writeFile, note, layout: job.cubeLayout, exposure: job.exposure,
        // The .hdr encoding of an image whose texels are already looked over, ahead of its step.
        encodeAhead: format === 'hdr' ? (img) => encodeImage('hdr', img.pixels, img.width, img.height) : null,
      }));
    shResult = { reconstruction };
  } else {
    // Specular chain: each level halves the previous unfiltered level, then
    // is prefiltered at its own roughness (level 0, at roughness 0, is not).
    specular = [];
    let mip = base;
    for (const level of plan.levels) {
      const filtered = await step(`specular-${level.level}`,
        `specular ${level.level + 1}/${plan.levels.length}  ${sizeText(level.width, level.height)}  roughness ${level.roughness.toFixed(3)}`,
        level.roughness > 0 ? level.height : 0, async () => {
          if (level.level > 0) {
            const next = image(level.width, level.height);
            ibl.nextlevel(mip.pixels, mip.width, mip.height, next.pixels);
            mip = next;
          }
          // Roughness 0 reflects like a mirror: that level is the image itself.
          let dst = mip;
          if (level.roughness > 0) {
            dst = image(level.width, level.height);
            ibl.prefilter(mip.pixels, mip.width, mip.height, level.roughness, dst.pixels);
          }
          await writeImage(`specular_${level.level}`, dst,
            { kind: 'specular', level: level.level, roughness: level.roughness, ...(dst === mip ? { source: 'the base image itself' } : {}) });
          return dst;
        });
      specular.push(filtered);
    }

    // Irradiance on a small level.
    const irr = plan.irradiance;
    irradiance = await step('irradiance', `irradiance  ${sizeText(irr.width, irr.height)}`, irr.height, async () => {
      let small = base;
      if (irr.halvings === null) {
        small = { width: irr.width, height: irr.height, pixels: resample(base.pixels, base.width, base.height, irr.width, irr.height) };
      } else {
        for (let k = 0; k < irr.halvings; ++k) {
          const next = image(...halve(small.width, small.height));
          ibl.nextlevel(small.pixels, small.width, small.height, next.pixels);
          small = next;
        }
      }
      const dst = image(irr.width, irr.height);
      ibl.prefilterDiff(small.pixels, small.width, small.height, dst.pixels);
      await writeImage('irradiance', dst, {
        kind: 'irradiance',
        source: irr.halvings === null
          ? `resampled from ${sizeText(base.width, base.height)}`
          : irr.halvings === 0 ? 'the base image itself' : `the base image halved ${irr.halvings} times with nextlevel`,
      });
      return dst;
    });

    // Spherical harmonics from the full-size base image.
    shResult = await step('sh9', `spherical harmonics  ${sizeText(base.width, base.height)}`, 0, async () => {
      const reconstruction = { width: base.width, height: base.height, pixels: Float32Array.from(base.pixels) };
      const coefficients = new Float32Array(27);
      const matrices = new Float32Array(48);
      ibl.calcSH9(reconstruction.pixels, base.width, base.height, coefficients, matrices);
      const result = { coefficients: Array.from(coefficients), matrices: Array.from(matrices), reconstruction };
      await writeFile('sh9.json', Buffer.from(JSON.stringify(sh9Document(result, base), null, 2) + '\n'), { kind: 'sh9' });
      return result;
    });

    // Cube faces.
    if (plan.cube.length) {
      await step('cube', `cube faces  ${plan.cube.map((c) => c.faceSize).join(', ')}`, 0, async () => {
        for (const { level, faceSize } of plan.cube) {
          const src = specular[level];
          const faces = [];
          for (let dir = 0; dir < 6; ++dir) {
            const face = image(faceSize, faceSize);
            ibl.getCubmap(src.pixels, src.width, src.height, dir, face.pixels);
            faces.push(orientFace(face.pixels, faceSize, dir, job.cubeLayout));
          }
          for (const { name, pixels, entry } of orderFaces(faces, job.cubeLayout)) {
            await writeImage(`cube_${level}_${name}`, { width: faceSize, height: faceSize, pixels },
              { kind: 'cube', level, roughness: plan.levels[level].roughness, ...entry, layout: job.cubeLayout });
          }
        }
      });
    }
  }

  // The target's files, from what it asks of the lighting (lib/targets/pipeline.js).
  // Without a chain of its own, the preview shows the cubes it asked for.
  const targetPanels = target.chain ? null : [];
  if (target.bake) {
    let running = null;
    const ask = makeAsk({
      ibl, job, base, chain: { specular, irradiance }, panels: targetPanels, exposure: job.exposure,
      progress: (fraction) => { if (running) emit({ type: 'progress', id: running, fraction }); },
    });
    const stepOf = (id, label, work) => step(id, label, 0, async () => {
      running = id;
      try { return await work(); } finally { running = null; }
    });
    await target.bake({ ask, plan: plan.target, job, step: stepOf, writeFile, note, writer: `latlong-ibl ${job.version}` });
  }

  // Preview.
  await step('preview', 'preview.png', 0, async () => {
    const panels = [{
      title: 'input', detail: `${sizeText(input.width, input.height)}${job.input ? ' ' + input.format : ' pattern'}`, ...(shown ? { drawn: shown.input } : { image: input }),
    }];
    if (targetPanels) panels.push(...targetPanels);
    else {
      plan.levels.forEach((l, k) => panels.push({
        title: `level ${l.level}  roughness ${l.roughness.toFixed(2)}`, detail: `specular ${sizeText(l.width, l.height)}`, ...(shown ? { drawn: shown.specular[k] } : { image: specular[k] }),
      }));
    }
    panels.push({
      title: 'irradiance', detail: `diffuse ${sizeText(irradiance.width, irradiance.height)}`, ...(shown ? { drawn: shown.irradiance } : { image: irradiance }),
    });
    panels.push({
      title: 'sh9 reconstruction', detail: `9 coefficients ${sizeText(base.width, base.height)}`,
      ...(shown ? { drawn: shown.reconstruction } : { image: shResult.reconstruction }),
    });
    const png = renderPreview({
      title: `latlong-ibl bake: ${job.input ? path.basename(job.input) : 'built-in test pattern'}`,
      subtitle: `exposure ${job.exposure >= 0 ? '+' : ''}${job.exposure} ev, filmic tone map, srgb`,
      panels,
      exposureEv: job.exposure,
    });
    await writeFile('preview.png', png, { kind: 'preview', exposure: job.exposure });
  });

  const manifest = {
    generator: 'latlong-ibl bake',
    version: job.version,
    created: new Date().toISOString(),
    input: source,
    base: {
      width: base.width,
      height: base.height,
      resampledFrom: plan.resampledFrom,
    },
    target: job.target,
    // The equirectangular chain, where the target makes one.
    chain: target.chain ? {
      levels: plan.levels.length,
      roughness: 'level k of L is prefiltered at roughness k / (L - 1); level 0 (roughness 0) is the base image itself',
      stoppedEarly: plan.chainStop,
      resampled: Boolean(plan.resampledFrom),
    } : null,
    kernels: job.kernels === 'seed'
      ? { name: 'seed', module: native.label('addon'), functions: 'nextlevel, prefilter, prefilterDiff, calcSH9, getCubmap' }
      : KERNELS,
    format,
    cube: plan.cube.length ? { layout: job.cubeLayout, ...CUBE_LAYOUT[job.cubeLayout] } : null,
    notes,
    files,
    steps,
    totalMs: fixed(steps.reduce((s, x) => s + x.ms, 0), 3),
  };
  files.push({ path: 'manifest.json', kind: 'manifest' });
  const text = JSON.stringify(manifest, null, 2) + '\n';
  fs.writeFileSync(path.join(out, 'manifest.json'), text);
  return manifest;
}

function sh9Document({ coefficients, matrices }, base) {
  const channel = (c) => matrices.slice(16 * c, 16 * c + 16);
  return {
    unit: UNIT.sh9,
    computedFrom: { width: base.width, height: base.height },
    coefficients,
    layout: 'coefficient n of channel c (0 red, 1 green, 2 blue) at index 3 * n + c',
    frame: 'z-up: x = image +X (middle of the horizon row), y = image -Z, z = image +Y (row 0, the top). ' +
      'Image direction of texel (row i, column j) of a W x H image: theta = pi * i / H from +Y, ' +
      'phi = (j / W - 0.5) * 2 pi, (X, Y, Z) = (cos phi sin theta, cos theta, sin phi sin theta)',
    order: sh.MODULE_ORDER,
    constants: sh.K,
    matrices: {
      red: channel(0),
      green: channel(1),
      blue: channel(2),
      layout: 'row-major 4 x 4 per channel; radiance = d^T M d with d = (x, y, z, 1) in the z-up frame',
    },
    yUp: {
      for: 'SphericalHarmonics3.fromArray(coefficients) and LightProbe in three.js',
      coefficients: sh.toYup(coefficients),
      layout: 'coefficient n of channel c at index 3 * n + c',
      frame: 'y-up, the image frame itself: +Y at the top row, an equirectangular texture looks up u = atan2(z, x) / 2 pi + 0.5',
      order: sh.YUP_ORDER,
      meaning: 'radiance coefficients (not pre-convolved); LightProbe applies the cosine convolution itself',
    },
  };
}

async function main() {
  const job = JSON.parse(onMainThread ? process.argv[2] : workerData);
  try {
    const manifest = await run(job);
    emit({ type: 'result', manifest });
    process.exitCode = 0;
  } catch (err) {
    if (err instanceof BakeError) emit({ type: 'error', kind: err.kind, message: err.message });
    else emit({ type: 'error', kind: 'failed', message: String(err && err.message || err) });
    process.exitCode = 1;
  }
  // Everything is written (file descriptor 1 is written synchronously): the
  // process may end now, without waiting to free what it holds.
  if (onMainThread) {
    lightingModule.untie();
    process.exit();
  }
  parentPort.postMessage({ exit: process.exitCode });
}

main();
