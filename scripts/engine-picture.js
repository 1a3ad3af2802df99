#!/usr/bin/env node
'use strict';
// node scripts/engine-picture.js ENGINE [PANORAMA.hdr] [OUT.png]
//
// The side-by-side picture of an engine's page in docs/: the panorama (by
// default the sunset panorama of test/helpers/sunset.js at 1024 x 512) is
// baked for the engine's target, and the spheres of the engine comparison
// (test/helpers/engine-page.mjs: metal above dielectric, roughness 0 to 1)
// are rendered in chromium under the engine's own prefilter of the
// panorama (top) and under the bake through the engine's own loader
// (bottom), at -1 EV through the filmic curve of preview.png. Written to
// docs/ENGINE.png unless OUT is given. ENGINE names test/targets/ENGINE.engine.js;
// its `picture` (optional) gives another panorama size, other rows
// ([lighting, label] from the top) and folders(...) that writes what
// those lightings read ({ URL prefix: folder }), for an engine with no
// prefilter of its own.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PNG } = require('pngjs');
const { bake } = require('..');
const { encodeRgbe } = require('../lib/rgbe');
const { filmic, srgbByte } = require('../lib/preview');
const { drawText, GLYPH_HEIGHT } = require('../lib/font');
const { sunsetPanorama } = require('../test/helpers/sunset');
const { readImage } = require('../test/helpers/bake');
const engines = require('../test/helpers/engines');

const EXPOSURE = 0.5; // -1 EV: the dielectric spheres' diffuse light keeps its shading
const SHRINK = 2; // the comparison's pixels, 2 x 2 to one
const SCALE = 1;
const MARGIN = 16;
const LINE = GLYPH_HEIGHT * SCALE + 6;

// Float RGBA rows bottom first -> display bytes, row 0 at the top, each
// pixel the mean of a SHRINK x SHRINK block.
function toBytes(pixels, width, height, canvas, canvasWidth, top) {
  const w = width / SHRINK, h = height / SHRINK;
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const sum = [0, 0, 0];
      for (let dy = 0; dy < SHRINK; ++dy) {
        for (let dx = 0; dx < SHRINK; ++dx) {
          const from = 4 * ((height - 1 - (SHRINK * y + dy)) * width + SHRINK * x + dx);
          for (let c = 0; c < 3; ++c) sum[c] += pixels[from + c];
        }
      }
      const to = 4 * ((top + y) * canvasWidth + x + MARGIN);
      for (let c = 0; c < 3; ++c) canvas[to + c] = srgbByte(filmic((EXPOSURE * sum[c]) / (SHRINK * SHRINK)));
      canvas[to + 3] = 255;
    }
  }
}

async function main([name, panoramaFile, outFile]) {
  if (!name) {
    process.stderr.write('usage: node scripts/engine-picture.js ENGINE [PANORAMA.hdr] [OUT.png]\n');
    return 2;
  }
  const engine = require(path.join(__dirname, '..', 'test', 'targets', `${name}.engine.js`));
  const picture = engine.picture || {};
  const [panoramaWidth, panoramaHeight] = picture.panorama || [1024, 512];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'engine-picture-'));
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  try {
    const input = path.join(work, 'input');
    fs.mkdirSync(input);
    const panorama = path.join(input, 'panorama.hdr');
    if (panoramaFile) {
      fs.copyFileSync(panoramaFile, panorama);
    } else {
      const { width, height, pixels } = sunsetPanorama(panoramaWidth, panoramaHeight);
      fs.writeFileSync(panorama, encodeRgbe(pixels, width, height));
    }
    const out = path.join(work, 'ibl');
    const result = await bake(panorama, { out, target: engine.target });
    const folders = picture.folders ? picture.folders({ work, panorama: await readImage(panorama), result }) : {};
    const session = await engines.openBake(t, engine, { input, out, folders });
    const { width, height } = session.layout;
    const canvasWidth = width / SHRINK + 2 * MARGIN;
    const canvasHeight = 2 * (LINE + height / SHRINK) + 3 * MARGIN;
    const canvas = new Uint8Array(canvasWidth * canvasHeight * 4);
    for (let i = 0; i < canvas.length; i += 4) canvas.set([24, 24, 24, 255], i);
    let top = MARGIN;
    for (const [lighting, label] of picture.rows || [['own', engine.own], ['ours', engine.ours]]) {
      drawText(canvas, canvasWidth, canvasHeight, MARGIN, top, label, SCALE, [230, 230, 230]);
      top += LINE;
      toBytes(await session.pixels(lighting), width, height, canvas, canvasWidth, top);
      top += height / SHRINK + MARGIN;
    }
    session.assertQuiet();
    const png = new PNG({ width: canvasWidth, height: canvasHeight });
    png.data = Buffer.from(canvas.buffer);
    const target = outFile || path.join(__dirname, '..', 'docs', `${name}.png`);
    fs.writeFileSync(target, PNG.sync.write(png));
    process.stderr.write(`wrote ${target}\n`);
    return 0;
  } finally {
    for (const fn of cleanups.reverse()) await fn();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; }, (err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exitCode = 1;
});
