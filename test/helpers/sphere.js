'use strict';
// Brute-force references for the lighting tests, in double precision and
// written from the definitions: texel centres, exact texel solid angles, a
// cosine sum over every texel, GGX importance sampling with bilinear lookups
// of the full image. Nothing here is shared with the module's kernels.

// Direction of the centre of texel (row i, column j) of a width x height
// panorama: y up, +X in the middle of the horizon row.
function texelDirection(i, j, width, height) {
  const theta = ((i + 0.5) * Math.PI) / height;
  const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
  return [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
}

// Solid angle of one texel of row i.
function texelSolidAngle(i, width, height) {
  return ((Math.cos((i * Math.PI) / height) - Math.cos(((i + 1) * Math.PI) / height)) * 2 * Math.PI) / width;
}

const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const normalize = (v) => { const n = Math.hypot(...v); return v.map((x) => x / n); };
const angleDeg = (a, b) => (Math.acos(Math.max(-1, Math.min(1, dot(normalize(a), normalize(b))))) * 180) / Math.PI;

// A panorama of `background` plus Gaussian lights { dir, sigmaDeg, peak,
// colour? } (radiance falls with the angle from dir).
function panorama(width, height, background, lights) {
  const pixels = new Float32Array(width * height * 3);
  const ls = lights.map((l) => ({ ...l, dir: normalize(l.dir), s: (l.sigmaDeg * Math.PI) / 180 }));
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      const d = texelDirection(i, j, width, height);
      const bg = typeof background === 'function' ? background(d) : [background, background, background];
      const v = [...bg];
      for (const l of ls) {
        const a = Math.acos(Math.max(-1, Math.min(1, dot(d, l.dir))));
        const g = l.peak * Math.exp(-(a * a) / (2 * l.s * l.s));
        const colour = l.colour || [1, 1, 1];
        for (let c = 0; c < 3; ++c) v[c] += g * colour[c];
      }
      pixels.set(v, 3 * (i * width + j));
    }
  }
  return pixels;
}

// Solid-angle mean radiance per channel.
function meanRadiance({ width, height, pixels }) {
  const sum = [0, 0, 0];
  for (let i = 0; i < height; ++i) {
    const w = texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) {
      for (let c = 0; c < 3; ++c) sum[c] += w * pixels[3 * (i * width + j) + c];
    }
  }
  return sum.map((s) => s / (4 * Math.PI));
}

// Direction of a light in an image: the solid-angle-weighted mean direction
// of the radiance above the image's minimum (channel mean). A filter that is
// symmetric about each direction keeps it where the light is.
function lightDirection({ width, height, pixels }) {
  let min = Infinity;
  for (let k = 0; k < width * height; ++k) min = Math.min(min, (pixels[3 * k] + pixels[3 * k + 1] + pixels[3 * k + 2]) / 3);
  const v = [0, 0, 0];
  for (let i = 0; i < height; ++i) {
    const w = texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) {
      const k = i * width + j;
      const excess = (pixels[3 * k] + pixels[3 * k + 1] + pixels[3 * k + 2]) / 3 - min;
      const d = texelDirection(i, j, width, height);
      for (let c = 0; c < 3; ++c) v[c] += w * excess * d[c];
    }
  }
  return v;
}

// Irradiance over pi at the texel centres of an outWidth x outHeight image:
// (1 / pi) sum over every input texel of L max(0, n . l) dOmega.
function irradianceReference({ width, height, pixels }, outWidth, outHeight) {
  const dirs = [];
  for (let i = 0; i < height; ++i) {
    const w = texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) dirs.push([...texelDirection(i, j, width, height), w]);
  }
  const out = new Float64Array(outWidth * outHeight * 3);
  for (let i = 0; i < outHeight; ++i) {
    for (let j = 0; j < outWidth; ++j) {
      const n = texelDirection(i, j, outWidth, outHeight);
      let r = 0, g = 0, b = 0;
      for (let k = 0; k < dirs.length; ++k) {
        const [x, y, z, w] = dirs[k];
        const c = n[0] * x + n[1] * y + n[2] * z;
        if (c <= 0) continue;
        const f = c * w;
        r += f * pixels[3 * k]; g += f * pixels[3 * k + 1]; b += f * pixels[3 * k + 2];
      }
      out.set([r / Math.PI, g / Math.PI, b / Math.PI], 3 * (i * outWidth + j));
    }
  }
  return out;
}

// Bilinear lookup between texel centres, wrapping in azimuth, rows clamped
// at the poles.
function lookup({ width, height, pixels }, d, out) {
  const theta = Math.acos(Math.max(-1, Math.min(1, d[1])));
  const phi = Math.atan2(d[2], d[0]);
  const u = (phi / (2 * Math.PI) + 0.5) * width - 0.5;
  const v = Math.min(height - 1, Math.max(0, (theta / Math.PI) * height - 0.5));
  const j0 = Math.floor(u), fu = u - j0;
  const rowA = Math.max(0, Math.min(height - 2, Math.floor(v)));
  const rowB = Math.min(height - 1, rowA + 1);
  const fv = rowB > rowA ? v - rowA : 0;
  const ja = ((j0 % width) + width) % width, jb = (ja + 1) % width;
  for (let c = 0; c < 3; ++c) {
    const p = (i, j) => pixels[3 * (i * width + j) + c];
    out[c] = (1 - fv) * ((1 - fu) * p(rowA, ja) + fu * p(rowA, jb)) + fv * ((1 - fu) * p(rowB, ja) + fu * p(rowB, jb));
  }
  return out;
}

// Radical inverse in base 2 of k (the Hammersley point set).
function radicalInverse(k) {
  let bits = k >>> 0;
  bits = ((bits << 16) | (bits >>> 16)) >>> 0;
  bits = (((bits & 0x55555555) << 1) | ((bits & 0xaaaaaaaa) >>> 1)) >>> 0;
  bits = (((bits & 0x33333333) << 2) | ((bits & 0xcccccccc) >>> 2)) >>> 0;
  bits = (((bits & 0x0f0f0f0f) << 4) | ((bits & 0xf0f0f0f0) >>> 4)) >>> 0;
  bits = (((bits & 0x00ff00ff) << 8) | ((bits & 0xff00ff00) >>> 8)) >>> 0;
  return bits / 4294967296;
}

// GGX prefilter at direction n (normal = view = reflection), alpha =
// roughness^2: `samples` half-vectors importance-sampled from D, each
// reflected light direction weighted by n . l and looked up bilinearly in
// the full image.
function ggxReference(image, n, roughness, samples) {
  if (roughness === 0) return lookup(image, n, [0, 0, 0]);
  const a2 = roughness ** 4;
  const up = Math.abs(n[1]) < 0.999 ? [0, 1, 0] : [1, 0, 0];
  const t = normalize([up[1] * n[2] - up[2] * n[1], up[2] * n[0] - up[0] * n[2], up[0] * n[1] - up[1] * n[0]]);
  const b = [n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]];
  const sum = [0, 0, 0];
  const value = [0, 0, 0];
  let weight = 0;
  for (let k = 0; k < samples; ++k) {
    const u1 = (k + 0.5) / samples, u2 = radicalInverse(k);
    const cosT = Math.sqrt((1 - u1) / (1 + (a2 - 1) * u1));
    const sinT = Math.sqrt(1 - cosT * cosT);
    const ph = 2 * Math.PI * u2;
    const hx = sinT * Math.cos(ph), hy = sinT * Math.sin(ph);
    const h = [0, 1, 2].map((c) => hx * t[c] + hy * b[c] + cosT * n[c]);
    const nh = dot(n, h);
    const l = [0, 1, 2].map((c) => 2 * nh * h[c] - n[c]);
    const nl = dot(n, l);
    if (nl <= 0) continue;
    lookup(image, l, value);
    for (let c = 0; c < 3; ++c) sum[c] += nl * value[c];
    weight += nl;
  }
  return sum.map((s) => s / weight);
}

// Direction of the centre of texel (row, column) of cube face f (GL order
// +X, -X, +Y, -Y, +Z, -Z; s across, t down, as a cube-map upload takes them).
const FACES = [
  (s, t) => [1, -t, -s], (s, t) => [-1, -t, s],
  (s, t) => [s, 1, t], (s, t) => [s, -1, -t],
  (s, t) => [s, -t, 1], (s, t) => [-s, -t, -1],
];
function cubeDirection(face, row, col, n) {
  return normalize(FACES[face]((2 * (col + 0.5)) / n - 1, (2 * (row + 0.5)) / n - 1));
}

// Irradiance over pi in direction n, summed over every input texel.
function irradianceAt({ width, height, pixels }, n) {
  const sum = [0, 0, 0];
  for (let i = 0; i < height; ++i) {
    const w = texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) {
      const c = dot(n, texelDirection(i, j, width, height));
      if (c <= 0) continue;
      for (let k = 0; k < 3; ++k) sum[k] += c * w * pixels[3 * (i * width + j) + k];
    }
  }
  return sum.map((v) => v / Math.PI);
}

module.exports = {
  cubeDirection, irradianceAt, radicalInverse,
  texelDirection, texelSolidAngle, panorama, meanRadiance, lightDirection, irradianceReference, ggxReference, lookup,
  angleDeg, dot, normalize,
};
