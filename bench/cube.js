'use strict';
// specular against specularCube per output texel, in a process of its own
// (bench/run.js starts it and prints the table):
//   node bench/cube.js <roughness>
// The sunset panorama (test/helpers/sunset.js) at 2048 x 1024, prefiltered
// into a 512 x 256 level and into cube faces of 148 x 148 (131,424 texels
// against 131,072), the two calls in turn so that a drift in the machine's
// speed meets both alike; after a warm-up, the medians of each. The result
// goes to file descriptor 3 as one JSON line.
const fs = require('node:fs');
const { lighting } = require('..');
const { sunsetPanorama } = require('../test/helpers/sunset');

const WIDTH = 2048, HEIGHT = 1024;
const OUT = [512, 256];
const FACE = 148;
const roughness = Number(process.argv[2]);

async function main() {
  const { pixels } = sunsetPanorama(WIDTH, HEIGHT);
  const src = { width: WIDTH, height: HEIGHT, data: pixels };
  // The first call builds the pyramid, which later calls on the same texels
  // reuse.
  await lighting.specular(src, { roughness, width: 64, height: 32 });
  const time = async (call) => {
    const start = process.hrtime.bigint();
    await call();
    return Number(process.hrtime.bigint() - start) / 1e6;
  };
  const equirect = [], cube = [];
  let spent = 0;
  for (let k = 0; k < 41 && (k < 5 || spent < 4000); ++k) {
    const e = await time(() => lighting.specular(src, { roughness, width: OUT[0], height: OUT[1] }));
    const c = await time(() => lighting.specularCube(src, { roughness, faceSize: FACE }));
    if (k > 0) {
      equirect.push(e);
      cube.push(c);
    }
    spent += e + c;
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  fs.writeSync(3, `${JSON.stringify({
    equirectMs: median(equirect), equirectTexels: OUT[0] * OUT[1],
    cubeMs: median(cube), cubeTexels: 6 * FACE * FACE, runs: cube.length,
  })}\n`);
}

main();
