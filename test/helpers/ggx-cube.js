'use strict';
// Brute-force cube maps of a panorama for the engine tests, written from
// the definitions and sharing nothing with the lighting module's kernels:
// each texel of each face (the GL face rules of ktx2-reference.js) holds
// the GGX prefilter at normal = view = reflection, alpha = roughness^2,
// as a direct sum over every texel of the panorama with its solid angle,
//   sum L(l) D(h) max(0, n . l) dw / sum D(h) max(0, n . l) dw,
// h the half vector of n and l (so n . h = sqrt((1 + n . l) / 2)); at
// roughness 0, where the lobe is a mirror's, the mean radiance over the
// texel's own patch of the sphere: SUB x SUB points across it, each
// looked up bilinearly (sphere.js lookup()) and weighed by the solid angle
// it stands for. Small panoramas only: a level costs its texels times the
// panorama's.
const S = require('./sphere');
const { glTexelDirection } = require('./ktx2-reference');

// The panorama's texels: directions, solid angles, radiance times solid angle.
function texelTable(image) {
  const { width, height, pixels } = image;
  const count = width * height;
  const table = { count, x: new Float64Array(count), y: new Float64Array(count), z: new Float64Array(count),
    w: new Float64Array(count), r: new Float64Array(count), g: new Float64Array(count), b: new Float64Array(count) };
  for (let i = 0; i < height; ++i) {
    const w = S.texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) {
      const k = i * width + j;
      const d = S.texelDirection(i, j, width, height);
      table.x[k] = d[0]; table.y[k] = d[1]; table.z[k] = d[2];
      table.w[k] = w;
      table.r[k] = w * pixels[3 * k]; table.g[k] = w * pixels[3 * k + 1]; table.b[k] = w * pixels[3 * k + 2];
    }
  }
  return table;
}

// The GGX sum along unit direction n (the constant a^2 / pi of D cancels).
function ggxSum(table, n, roughness) {
  const a2 = roughness ** 4;
  const { count, x, y, z, w, r, g, b } = table;
  let sr = 0, sg = 0, sb = 0, sw = 0;
  for (let k = 0; k < count; ++k) {
    const c = n[0] * x[k] + n[1] * y[k] + n[2] * z[k];
    if (c <= 0) continue;
    const d = 0.5 * (1 + c) * (a2 - 1) + 1; // (n . h)^2 (a^2 - 1) + 1
    const f = c / (d * d);
    sr += f * r[k]; sg += f * g[k]; sb += f * b[k]; sw += f * w[k];
  }
  return [sr / sw, sg / sw, sb / sw];
}

const SUB = 4;

// The mean radiance over texel (i, j) of face f of an n x n cube: the face
// of a cube of n SUB texels holds SUB x SUB points in it, and a point at
// face coordinates (s, t) in [-1, 1] stands for a solid angle proportional
// to (1 + s^2 + t^2)^(-3/2).
function texelMean(image, f, i, j, n) {
  const sum = [0, 0, 0];
  const value = [0, 0, 0];
  let weight = 0;
  for (let a = 0; a < SUB; ++a) {
    for (let b = 0; b < SUB; ++b) {
      const d = glTexelDirection(f, SUB * i + a, SUB * j + b, SUB * n);
      const w = Math.hypot(...d) ** -3; // d = (s, t, 1) up to order and signs
      S.lookup(image, S.normalize(d), value);
      for (let c = 0; c < 3; ++c) sum[c] += w * value[c];
      weight += w;
    }
  }
  return sum.map((v) => v / weight);
}

// One level of a cube: six n x n faces, RGB floats, faces +X, -X, +Y, -Y,
// +Z, -Z, rows top first.
function ggxCubeLevel(image, n, roughness, table = roughness > 0 ? texelTable(image) : null) {
  const out = new Float32Array(6 * n * n * 3);
  for (let f = 0; f < 6; ++f) {
    for (let i = 0; i < n; ++i) {
      for (let j = 0; j < n; ++j) {
        const value = roughness > 0 ? ggxSum(table, S.normalize(glTexelDirection(f, i, j, n)), roughness) : texelMean(image, f, i, j, n);
        out.set(value, 3 * ((f * n + i) * n + j));
      }
    }
  }
  return out;
}

// The levels { faceSize, roughness } of a cube, each as ggxCubeLevel.
function ggxCube(image, levels) {
  const table = texelTable(image);
  return levels.map(({ faceSize, roughness }) => ggxCubeLevel(image, faceSize, roughness, table));
}

module.exports = { ggxCube, ggxCubeLevel, ggxSum, texelTable };
