'use strict';
// preview.png: every image of a bake side by side, tone-mapped to sRGB and
// labelled, so a person can check a bake at a glance.
// The PNG encoder is loaded on first use, or by loadEncoder() while there
// is time (a bake calls it once its first kernels are under way).
let PNG = null;
function loadEncoder() {
  if (!PNG) PNG = require('pngjs').PNG;
  return PNG;
}
const { drawText, textWidth, GLYPH_HEIGHT } = require('./font');

const PANEL_WIDTH = 320;
const PANEL_HEIGHT = 160;
const COLUMNS = 4;
const MARGIN = 16;
const TEXT_SCALE = 2;
const LINE = GLYPH_HEIGHT * TEXT_SCALE + 6;
const BACKGROUND = [24, 24, 24];
const INK = [230, 230, 230];
const DIM_INK = [150, 150, 150];

// Filmic curve (a fitted approximation of the usual film response): 1 maps
// to about 0.8 and highlights roll off instead of clipping.
function filmic(x) {
  if (!(x > 0)) return 0;
  const y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
  return y > 1 ? 1 : y;
}

function srgbByteExact(linear) {
  const v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * linear ** (1 / 2.4) - 0.055;
  return Math.round(Math.min(1, Math.max(0, v)) * 255);
}

// The encoding rises with its input, so it is a step function: STEPS[k] is
// the least input that encodes to k or more (found once by bisection), and
// a byte is found among the steps, not by a power per channel.
const STEPS = new Float64Array(256);
for (let k = 1; k < 256; ++k) {
  let lo = 0, hi = 1;
  for (let round = 0; round < 80; ++round) {
    const mid = (lo + hi) / 2;
    if (srgbByteExact(mid) >= k) hi = mid; else lo = mid;
  }
  STEPS[k] = srgbByteExact(lo) >= k ? lo : hi;
}

// The byte is the largest k with STEPS[k] <= linear. FIRST[b] is that k at
// b / BUCKETS, the lower end of bucket b of [0, 1): a byte is found from its
// bucket's first one in a step or two (steps lie at least a bucket apart
// but for a few near 0).
const BUCKETS = 4096;
const FIRST = new Uint8Array(BUCKETS);
for (let b = 0, k = 0; b < BUCKETS; ++b) {
  while (k < 255 && STEPS[k + 1] <= b / BUCKETS) ++k;
  FIRST[b] = k;
}

function srgbByte(linear) {
  if (!(linear >= STEPS[1])) return 0;
  if (linear >= 1) return 255;
  let k = FIRST[Math.floor(linear * BUCKETS)];
  while (k < 255 && STEPS[k + 1] <= linear) ++k;
  return k;
}

// Draws an image into the RGBA canvas at (x0, y0), scaled to the panel:
// texels are averaged when the image is larger than the panel and repeated
// when it is smaller, so small levels show their real texels.
function drawPanel(canvas, canvasWidth, x0, y0, image, exposure) {
  const { pixels, width, height } = image;
  const sx = width / PANEL_WIDTH;
  const sy = height / PANEL_HEIGHT;
  if (sx <= 1 && sy <= 1) return drawRepeated(canvas, canvasWidth, x0, y0, image, exposure);
  for (let py = 0; py < PANEL_HEIGHT; ++py) {
    const ya = Math.floor(py * sy);
    const yb = Math.max(ya + 1, Math.floor((py + 1) * sy));
    for (let px = 0; px < PANEL_WIDTH; ++px) {
      const xa = Math.floor(px * sx);
      const xb = Math.max(xa + 1, Math.floor((px + 1) * sx));
      let r = 0, g = 0, b = 0, n = 0;
      for (let y = ya; y < yb; ++y) {
        for (let x = xa; x < xb; ++x) {
          const p = 3 * (y * width + x);
          r += pixels[p]; g += pixels[p + 1]; b += pixels[p + 2]; n += 1;
        }
      }
      const o = 4 * ((y0 + py) * canvasWidth + x0 + px);
      canvas[o] = srgbByte(filmic((r / n) * exposure));
      canvas[o + 1] = srgbByte(filmic((g / n) * exposure));
      canvas[o + 2] = srgbByte(filmic((b / n) * exposure));
      canvas[o + 3] = 255;
    }
  }
}

// An image no larger than a panel: each panel pixel shows one texel (the
// mean of one texel is the texel), whose bytes are worked out once.
function drawRepeated(canvas, canvasWidth, x0, y0, image, exposure) {
  const { pixels, width, height } = image;
  const bytes = new Uint8Array(width * height * 3);
  for (let k = 0; k < bytes.length; ++k) bytes[k] = srgbByte(filmic(pixels[k] * exposure));
  const sx = width / PANEL_WIDTH;
  const sy = height / PANEL_HEIGHT;
  for (let py = 0; py < PANEL_HEIGHT; ++py) {
    const row = Math.floor(py * sy) * width;
    for (let px = 0; px < PANEL_WIDTH; ++px) {
      const p = 3 * (row + Math.floor(px * sx));
      const o = 4 * ((y0 + py) * canvasWidth + x0 + px);
      canvas[o] = bytes[p];
      canvas[o + 1] = bytes[p + 1];
      canvas[o + 2] = bytes[p + 2];
      canvas[o + 3] = 255;
    }
  }
}

// A panel drawn ahead of the preview, as PANEL_WIDTH x PANEL_HEIGHT RGBA
// bytes: a bake draws each image's panel while the module computes the next
// image, instead of all of them at the end.
function drawnPanel(image, exposureEv) {
  const pixels = new Uint8Array(PANEL_WIDTH * PANEL_HEIGHT * 4);
  drawPanel(pixels, PANEL_WIDTH, 0, 0, image, 2 ** exposureEv);
  return pixels;
}

function blitPanel(canvas, canvasWidth, x0, y0, pixels) {
  const row = PANEL_WIDTH * 4;
  for (let py = 0; py < PANEL_HEIGHT; ++py) {
    canvas.set(pixels.subarray(py * row, (py + 1) * row), 4 * ((y0 + py) * canvasWidth + x0));
  }
}

// Fills the RGBA canvas with an opaque colour, a whole texel at a time.
function fill(canvas, colour) {
  const texel = new Uint32Array(Uint8Array.of(colour[0], colour[1], colour[2], 255).buffer)[0];
  new Uint32Array(canvas.buffer, canvas.byteOffset, canvas.length >> 2).fill(texel);
}

// panels: [{ title, detail, image: { pixels, width, height } }], or with
// `drawn` (from drawnPanel at the same exposure) in place of `image`.
// Returns the PNG file as a Buffer.
function renderPreview({ title, subtitle, panels, exposureEv }) {
  const exposure = 2 ** exposureEv;
  const rows = Math.ceil(panels.length / COLUMNS);
  const cellWidth = PANEL_WIDTH + MARGIN;
  const cellHeight = 2 * LINE + PANEL_HEIGHT + MARGIN;
  const header = 2 * LINE + MARGIN;
  const width = MARGIN + COLUMNS * cellWidth;
  const height = MARGIN + header + rows * cellHeight;
  const canvas = new Uint8Array(width * height * 4);
  fill(canvas, BACKGROUND);
  const text = (x, y, s, colour, maxWidth) => {
    let t = s;
    while (maxWidth && t.length > 1 && textWidth(t, TEXT_SCALE) > maxWidth) t = t.slice(0, -1);
    drawText(canvas, width, height, x, y, t, TEXT_SCALE, colour);
  };
  text(MARGIN, MARGIN, title, INK, width - 2 * MARGIN);
  text(MARGIN, MARGIN + LINE, subtitle, DIM_INK, width - 2 * MARGIN);
  panels.forEach((panel, i) => {
    const x = MARGIN + (i % COLUMNS) * cellWidth;
    const y = MARGIN + header + Math.floor(i / COLUMNS) * cellHeight;
    text(x, y, panel.title, INK, PANEL_WIDTH);
    text(x, y + LINE, panel.detail, DIM_INK, PANEL_WIDTH);
    if (panel.drawn) blitPanel(canvas, width, x, y + 2 * LINE, panel.drawn);
    else drawPanel(canvas, width, x, y + 2 * LINE, panel.image, exposure);
  });
  const Png = loadEncoder();
  const png = new Png({ width, height });
  png.data = Buffer.from(canvas.buffer);
  // No row filter, and zlib's fastest level with its default strategy: the
  // panels' flat areas and repeated texels compress to a smaller file this
  // way than with a filter, in about two thirds of the time.
  return Png.sync.write(png, { filterType: 0, deflateLevel: 1, deflateStrategy: 0 });
}

module.exports = { renderPreview, drawnPanel, loadEncoder, filmic, srgbByte, srgbByteExact };
