'use strict';
// The benchmark cases: each builds its buffers once and returns a function
// that makes one call of the module given to it.

// Deterministic HDR-like test image: mostly moderate values with a few very
// bright texels, as environment maps have.
function hdrImage(width, height, seed = 1) {
  const data = new Float32Array(width * height * 3);
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
  for (let i = 0; i < data.length; i++) {
    const r = next();
    data[i] = r < 0.001 ? 50 + 1000 * next() : 2 * next() * next();
  }
  return data;
}

// Output buffers are written once before timing so that page faults on first
// touch are not counted in the call.
function outputImage(floats) {
  const data = new Float32Array(floats);
  data.fill(1);
  return data;
}

const cases = [
  {
    name: 'prefilter',
    size: '256x128',
    slow: false,
    setup() {
      const input = hdrImage(256, 128);
      const output = outputImage(256 * 128 * 3);
      return (m) => m.prefilter(input.buffer, 256, 128, 0.5, output.buffer);
    },
  },
  {
    name: 'prefilter',
    size: '1024x512',
    slow: true,
    setup() {
      const input = hdrImage(1024, 512);
      const output = outputImage(1024 * 512 * 3);
      return (m) => m.prefilter(input.buffer, 1024, 512, 0.5, output.buffer);
    },
  },
  ...[
    [64, 32],
    [128, 64],
  ].map(([w, h]) => ({
    name: 'prefilterDiff',
    size: `${w}x${h}`,
    slow: false,
    setup() {
      const input = hdrImage(w, h);
      const output = outputImage(w * h * 3);
      return (m) => m.prefilterDiff(input.buffer, w, h, output.buffer);
    },
  })),
  ...[256, 1024].map((face) => ({
    name: 'getCubmap',
    size: `6 faces of ${face} from 2048x1024`,
    slow: false,
    setup() {
      const input = hdrImage(2048, 1024);
      const output = outputImage(face * face * 3);
      return (m) => {
        for (let dir = 0; dir < 6; dir++) m.getCubmap(input.buffer, 2048, 1024, dir, output.buffer);
      };
    },
  })),
  ...[
    [1024, 512],
    [4096, 2048],
  ].map(([w, h]) => ({
    name: 'calcSH9',
    size: `${w}x${h}`,
    slow: false,
    setup() {
      // calcSH9 re-renders its input; every call starts from the same image.
      const original = hdrImage(w, h);
      const image = outputImage(w * h * 3);
      const coefficients = new Float32Array(27);
      const matrices = new Float32Array(48);
      return {
        before: () => image.set(original),
        call: (m) => m.calcSH9(image.buffer, w, h, coefficients.buffer, matrices.buffer),
      };
    },
  })),
  {
    name: 'nextlevel',
    size: '4096x2048',
    slow: false,
    setup() {
      const input = hdrImage(4096, 2048);
      const output = outputImage(2048 * 1024 * 3);
      return (m) => m.nextlevel(input.buffer, 4096, 2048, output.buffer);
    },
  },
  {
    name: 'test1',
    size: '4096x2048',
    slow: false,
    setup() {
      const image = outputImage(4096 * 2048 * 3);
      return (m) => m.test1(image.buffer, 4096, 2048);
    },
  },
];

module.exports = { cases, hdrImage };
