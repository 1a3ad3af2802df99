'use strict';
// The sunset panorama: a made-up but realistic outdoor scene that the engine,
// reader and bench tests share, so that every one of them looks at the same
// light. A deep blue zenith fading to a warm horizon, a low sun with its haze,
// a mountain ridge, a dark checkered ground and two coloured markers that make
// any turn or mirror of the frame visible:
// - the sun at azimuth +Z, 5 degrees above the horizon;
// - a red block on the horizon at +X (the middle column of the panorama);
// - a green tower at -Z (a quarter of the width from the left).
// Texel (row i, column j) of a W x H image looks along the texel-centre
// direction: theta = (i + 1/2) pi / H from +Y, phi = ((j + 1/2) / W - 1/2) 2 pi,
// d = (cos phi sin theta, cos theta, sin phi sin theta). Rows top first, RGB
// radiance.
//
// The sun keeps the same power at every size: its disc is at least a texel
// across, its radiance scaled to keep radiance x solid angle, and it is
// supersampled, so a 256 x 128 and an 8192 x 4096 version light alike.
//
// `node test/helpers/sunset.js OUT.hdr [WIDTHxHEIGHT]` writes it as an .hdr.

const DEG = Math.PI / 180;
const SUN_DIRECTION = [0, Math.sin(5 * DEG), Math.cos(5 * DEG)];
const SUN_RADIUS = 0.5 * DEG;
// Radiance x solid angle of the sun, per channel: a few times the sky's
// whole contribution, as an evening sun low in the haze.
const SUN_POWER = [6, 3.2, 1.4];

const mix = (a, b, t) => a + (b - a) * t;

// Radiance of everything but the sun disc along direction d.
function backdrop(x, y, z) {
  const elevation = Math.asin(Math.max(-1, Math.min(1, y)));
  const azimuth = Math.atan2(z, x);
  const toSun = Math.acos(Math.max(-1, Math.min(1, x * SUN_DIRECTION[0] + y * SUN_DIRECTION[1] + z * SUN_DIRECTION[2])));
  // Mountains: a ridge up to about 8 degrees, low where the sun sets.
  const sunGap = 1 - Math.exp(-(((azimuth - Math.PI / 2) / 0.35) ** 2));
  const ridge = (3 + 2.5 * Math.sin(3 * azimuth) + 1.5 * Math.sin(7 * azimuth + 1)) * DEG * sunGap;
  if (elevation < 0) {
    // Ground: a checker of 10 degree tiles, lit by the warm sky.
    const tile = (Math.floor(azimuth / (10 * DEG)) + Math.floor(-elevation / (10 * DEG))) & 1;
    const g = tile ? 0.09 : 0.045;
    return [g * 1.1, g * 0.9, g * 0.7];
  }
  // Markers stand in front of the mountains.
  if (Math.abs(azimuth) < 10 * DEG && elevation < 12 * DEG) return [2.0, 0.15, 0.1];
  if (Math.abs(azimuth + Math.PI / 2) < 4 * DEG && elevation < 25 * DEG) return [0.1, 1.2, 0.2];
  if (elevation < ridge) return [0.07, 0.08, 0.11];
  const t = Math.pow(1 - elevation / (Math.PI / 2), 4);
  const glow = Math.exp(-toSun / 0.3);
  return [
    mix(0.08, 1.5, t) + 3.0 * glow,
    mix(0.16, 0.8, t) + 1.6 * glow,
    mix(0.42, 0.45, t) + 0.6 * glow,
  ];
}

function direction(theta, phi) {
  const s = Math.sin(theta);
  return [Math.cos(phi) * s, Math.cos(theta), Math.sin(phi) * s];
}

// The panorama as { width, height, pixels } (a Float32Array of RGB radiance).
function sunsetPanorama(width, height) {
  const pixels = new Float32Array(width * height * 3);
  const texelAngle = Math.PI / height;
  const radius = Math.max(SUN_RADIUS, texelAngle);
  const cosRadius = Math.cos(radius);
  const sunSolidAngle = 2 * Math.PI * (1 - cosRadius);
  const sunRadiance = SUN_POWER.map((p) => p / sunSolidAngle);
  const SUB = 4; // sun coverage from SUB x SUB points per texel
  for (let i = 0; i < height; ++i) {
    const theta = ((i + 0.5) * Math.PI) / height;
    for (let j = 0; j < width; ++j) {
      const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
      const [x, y, z] = direction(theta, phi);
      const out = 3 * (i * width + j);
      const c = backdrop(x, y, z);
      // Only texels near the sun are supersampled.
      if (x * SUN_DIRECTION[0] + y * SUN_DIRECTION[1] + z * SUN_DIRECTION[2] > Math.cos(radius + 2 * texelAngle)) {
        let inside = 0;
        for (let a = 0; a < SUB; ++a) {
          for (let b = 0; b < SUB; ++b) {
            const d = direction(((i + (a + 0.5) / SUB) * Math.PI) / height, ((j + (b + 0.5) / SUB) / width - 0.5) * 2 * Math.PI);
            if (d[0] * SUN_DIRECTION[0] + d[1] * SUN_DIRECTION[1] + d[2] * SUN_DIRECTION[2] >= cosRadius) inside += 1;
          }
        }
        const cover = inside / (SUB * SUB);
        for (let k = 0; k < 3; ++k) c[k] = mix(c[k], sunRadiance[k], cover);
      }
      pixels[out] = c[0];
      pixels[out + 1] = c[1];
      pixels[out + 2] = c[2];
    }
  }
  return { width, height, pixels };
}

// The panorama as an .hdr file (this package's encoder), every texel held
// to `held`; makes the file's folder. Returns its pixels.
function writeSunsetHdr(file, width, height, held = Infinity) {
  const fs = require('node:fs');
  const path = require('node:path');
  const { encodeRgbe } = require('../../lib/rgbe');
  const { pixels } = sunsetPanorama(width, height);
  if (held !== Infinity) for (let k = 0; k < pixels.length; ++k) pixels[k] = Math.min(pixels[k], held);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, encodeRgbe(pixels, width, height));
  return pixels;
}

module.exports = { sunsetPanorama, writeSunsetHdr, SUN_DIRECTION };

if (require.main === module) {
  const [file, size = '2048x1024'] = process.argv.slice(2);
  const m = /^(\d+)x(\d+)$/.exec(size);
  if (!file || !m) {
    process.stderr.write('usage: node test/helpers/sunset.js OUT.hdr [WIDTHxHEIGHT]\n');
    process.exit(2);
  }
  writeSunsetHdr(file, Number(m[1]), Number(m[2]));
}
