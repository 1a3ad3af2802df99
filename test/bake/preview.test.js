'use strict';
// preview.png's sRGB bytes: the step search gives the formula's byte for
// every input, at and around each of the 256 steps.
const test = require('node:test');
const assert = require('node:assert/strict');
const { srgbByte, srgbByteExact } = require('../../lib/preview');

test('the stepped sRGB encoding gives the formula\'s byte everywhere', () => {
  const inputs = [-1, 0, 1e-9, 0.0031308, 0.0031309, 0.5, 1, 1.5, Infinity];
  for (let k = 0; k <= 4096; ++k) inputs.push(k / 4096, (k / 4096) ** 2.4);
  // Where the formula's byte changes, found here by bisection of the formula.
  for (let k = 1; k < 256; ++k) {
    let lo = 0, hi = 1;
    for (let round = 0; round < 200 && lo < hi; ++round) {
      const mid = (lo + hi) / 2;
      if (mid === lo || mid === hi) break;
      if (srgbByteExact(mid) >= k) hi = mid; else lo = mid;
    }
    inputs.push(lo, hi);
  }
  for (const x of inputs) {
    for (const y of [x, x * (1 - 1e-15), x * (1 + 1e-15)]) assert.equal(srgbByte(y), srgbByteExact(y), `at ${y}`);
  }
});

test('panels drawn ahead give the preview the bytes of panels drawn in it, larger and smaller images than a panel alike', () => {
  const { renderPreview, drawnPanel } = require('../../lib/preview');
  const image = (width, height) => {
    const pixels = new Float32Array(width * height * 3);
    for (let i = 0; i < pixels.length; ++i) pixels[i] = ((i * 7919) % 1000) / 250;
    return { width, height, pixels };
  };
  const images = [image(640, 320), image(320, 160), image(33, 17), image(1, 1), image(700, 100)];
  for (const exposureEv of [0, -1.5]) {
    const page = (panels) => renderPreview({ title: 'a title', subtitle: 'a subtitle', panels, exposureEv });
    const direct = page(images.map((img, k) => ({ title: `panel ${k}`, detail: 'detail', image: img })));
    const ahead = page(images.map((img, k) => ({ title: `panel ${k}`, detail: 'detail', drawn: drawnPanel(img, exposureEv) })));
    assert.ok(direct.equals(ahead), `exposure ${exposureEv}`);
  }
});
