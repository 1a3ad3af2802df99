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
// The GGX prefilter integral at normal = view n (the split-sum weight n.l
// D(h) / 4 over reflected directions l), by `samples` Hammersley samples of
// the GGX lobe. With `lights` ({ dir, sigmaDeg } of bright spots), half the
// samples are spread uniformly over a cone of 5 sigma about each light
// instead, and every sample is weighed by the balance heuristic: the lobe's
// samples alone would all but miss a sun in its far tail (at roughness 0.25
// a sun 80 degrees off the normal draws a quarter of a sample in 65,536,
// yet adds 10% to the result).
function ggxReference(image, n, roughness, samples, lights = []) {
  if (roughness === 0) return lookup(image, n, [0, 0, 0]);
  const a2 = roughness ** 4;
  const frameOf = (z) => {
    const up = Math.abs(z[1]) < 0.999 ? [0, 1, 0] : [1, 0, 0];
    const x = normalize([up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]]);
    return [x, [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]], z];
  };
  const along = ([x, y, z], a, b, c) => [0, 1, 2].map((k) => a * x[k] + b * y[k] + c * z[k]);
  const frame = frameOf(n);
  const cones = lights.map(({ dir, sigmaDeg }) => {
    const cosMax = Math.cos(Math.min(Math.PI, 5 * sigmaDeg * Math.PI / 180));
    return { axis: normalize(dir), frame: frameOf(normalize(dir)), cosMax, pdf: 1 / (2 * Math.PI * (1 - cosMax)) };
  });
  const lobeCount = cones.length ? Math.ceil(samples / 2) : samples;
  const coneCount = cones.length ? Math.floor((samples - lobeCount) / cones.length) : 0;
  // pdf of l under the lobe's sampling (n = v: D(h) / 4) and under each cone.
  const lobePdf = (l) => {
    const h = normalize([0, 1, 2].map((c) => l[c] + n[c]));
    const nh = dot(n, h);
    const d = nh * nh * (a2 - 1) + 1;
    return a2 / (Math.PI * d * d) / 4;
  };
  const value = [0, 0, 0];
  const sum = [0, 0, 0];
  let weight = 0;
  const add = (l) => {
    const nl = dot(n, l);
    if (nl <= 0) return;
    const p = lobeCount * lobePdf(l) + cones.reduce((s, c) => s + (dot(l, c.axis) >= c.cosMax ? coneCount * c.pdf : 0), 0);
    const w = (nl * lobePdf(l)) / p;
    lookup(image, l, value);
    for (let c = 0; c < 3; ++c) sum[c] += w * value[c];
    weight += w;
  };
  for (let k = 0; k < lobeCount; ++k) {
    const u1 = (k + 0.5) / lobeCount, u2 = radicalInverse(k);
    const cosT = Math.sqrt((1 - u1) / (1 + (a2 - 1) * u1));
    const sinT = Math.sqrt(1 - cosT * cosT);
    const ph = 2 * Math.PI * u2;
    const h = along(frame, sinT * Math.cos(ph), sinT * Math.sin(ph), cosT);
    const nh = dot(n, h);
    add([0, 1, 2].map((c) => 2 * nh * h[c] - n[c]));
  }
  for (const c of cones) {
    for (let k = 0; k < coneCount; ++k) {
      const cosT = 1 - ((k + 0.5) / coneCount) * (1 - c.cosMax);
      const sinT = Math.sqrt(Math.max(0, 1 - cosT * cosT));
      const ph = 2 * Math.PI * radicalInverse(k);
      add(along(c.frame, sinT * Math.cos(ph), sinT * Math.sin(ph), cosT));
    }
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

// The GGX prefilter (n = v = r, weights D(h) n.l over solid angle) of the
// input read bilinearly, summed over every input texel: each texel's
// radiance times the integral of D n.l over its bilinear tent (one texel
// either way about its centre, in texel-centre coordinates). Texels within
// `near` radians of n (where the lobe changes across a texel) take that
// integral as m x m points over the tent, the rest D n.l at their centre
// times their solid angle. Shares no code with the module.
// Texel-centre directions and solid angles of an image, kept per image.
const texelTables = new WeakMap();
function texelTable(img) {
  let t = texelTables.get(img);
  if (!t) {
    const { width, height } = img;
    t = { x: new Float64Array(width * height), y: new Float64Array(width * height), z: new Float64Array(width * height), omega: new Float64Array(height) };
    for (let i = 0; i < height; ++i) {
      t.omega[i] = texelSolidAngle(i, width, height);
      for (let j = 0; j < width; ++j) {
        const [x, y, z] = texelDirection(i, j, width, height);
        t.x[i * width + j] = x; t.y[i * width + j] = y; t.z[i * width + j] = z;
      }
    }
    texelTables.set(img, t);
  }
  return t;
}

function ggxTexelSum(img, n, roughness, { m = 8, near } = {}) {
  const { width, height, pixels } = img;
  const t = texelTable(img);
  const a2 = roughness ** 4;
  const lobe = (c) => { const d = ((1 + c) / 2) * (a2 - 1) + 1; return c / (d * d); };
  const cosNear = Math.cos(near ?? 12 * roughness * roughness + (3 * Math.PI) / height);
  const sum = [0, 0, 0];
  let weight = 0;
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      const q = i * width + j;
      const c = n[0] * t.x[q] + n[1] * t.y[q] + n[2] * t.z[q];
      let w = 0;
      if (c > cosNear) {
        for (let a = 0; a < m; ++a) {
          const oa = -1 + (2 * a + 1) / m, r = i + oa;
          if (r < -0.5 || r > height - 0.5) continue;
          const theta = ((r + 0.5) * Math.PI) / height;
          const area = Math.sin(theta) * (Math.PI / height) * ((2 * Math.PI) / width) * (4 / (m * m));
          for (let b = 0; b < m; ++b) {
            const ob = -1 + (2 * b + 1) / m;
            const phi = ((j + ob + 0.5) / width - 0.5) * 2 * Math.PI;
            const cl = n[0] * Math.cos(phi) * Math.sin(theta) + n[1] * Math.cos(theta) + n[2] * Math.sin(phi) * Math.sin(theta);
            if (cl > 0) w += (1 - Math.abs(oa)) * (1 - Math.abs(ob)) * area * lobe(cl);
          }
        }
      } else if (c > 0) {
        w = t.omega[i] * lobe(c);
      }
      if (w === 0) continue;
      weight += w;
      sum[0] += w * pixels[3 * q]; sum[1] += w * pixels[3 * q + 1]; sum[2] += w * pixels[3 * q + 2];
    }
  }
  return sum.map((v) => v / weight);
}

module.exports = {
  cubeDirection, irradianceAt, radicalInverse,
  texelDirection, texelSolidAngle, panorama, meanRadiance, lightDirection, irradianceReference, ggxReference, lookup,
  angleDeg, dot, normalize, ggxTexelSum,
};
