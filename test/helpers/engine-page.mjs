// The page side of the engine comparisons (test/helpers/engines.js): one
// scene, rendered by an engine under two lightings (its own runtime
// prefilter of the panorama, and the bake through the engine's own loader),
// and what is read back from each render. Nothing here knows an engine.
//
// The scene, in the bake's frame (y up, +X the middle of the panorama's
// horizon): two rows of spheres of radius RADIUS at x = col - (COLUMNS - 1)
// / 2, metal (base colour 1, metalness 1) at y = +0.5 above dielectric
// (base colour 0.8, metalness 0) at y = -0.5, at roughness col / (COLUMNS -
// 1), seen through an orthographic camera at +Z looking along -Z, +Y up,
// spanning x in [-COLUMNS / 2, COLUMNS / 2] and y in [-1, 1], CELL pixels a
// unit. An engine renders it as linear radiance (no tone mapping, no output
// transfer) into a float target and hands back its RGBA floats with the
// bottom row first (as a GL read-back gives them). The background is
// rendered on its own, through a perspective camera at the origin looking
// along a direction.
//
// An engine's page module exports lightings: { name: async () => ({
// spheres(layout) -> Float32Array, background(view) -> [r, g, b] }) } and
// this module's measure(lighting) does the rest.

export const COLUMNS = 11;
export const RADIUS = 0.45;
export const CELL = 160; // pixels per unit: a sharp sun highlight spans several pixels
export const ROWS = [
  { name: 'metal', color: [1, 1, 1], metalness: 1, y: 0.5 },
  { name: 'dielectric', color: [0.8, 0.8, 0.8], metalness: 0, y: -0.5 },
];

export const layout = Object.freeze({
  columns: COLUMNS,
  radius: RADIUS,
  cell: CELL,
  width: COLUMNS * CELL,
  height: 2 * CELL,
  camera: { left: -COLUMNS / 2, right: COLUMNS / 2, top: 1, bottom: -1, position: [0, 0, 5], near: 0.1, far: 10 },
  spheres: ROWS.flatMap((row) => Array.from({ length: COLUMNS }, (_, col) => ({
    row: row.name, col, roughness: col / (COLUMNS - 1), color: row.color, metalness: row.metalness,
    centre: [col - (COLUMNS - 1) / 2, row.y, 0],
  }))),
});

// Pixel (x, y), bottom row first, of a world point (x, y) on the picture plane.
function toPixel([x, y]) {
  return [(x - layout.camera.left) * CELL, (y - layout.camera.bottom) * CELL];
}

// The mean colour of each sphere over the pixels whose centres lie within
// 0.9 of its radius (clear of the silhouette's edge pixels).
export function sphereMeans(pixels) {
  const { width } = layout;
  const r = RADIUS * CELL;
  return layout.spheres.map((s) => {
    const [cx, cy] = toPixel(s.centre);
    const sum = [0, 0, 0];
    let n = 0;
    for (let y = Math.floor(cy - r); y <= Math.ceil(cy + r); ++y) {
      for (let x = Math.floor(cx - r); x <= Math.ceil(cx + r); ++x) {
        const dx = (x + 0.5 - cx) / r, dy = (y + 0.5 - cy) / r;
        if (dx * dx + dy * dy > 0.81) continue;
        const o = 4 * (y * width + x);
        sum[0] += pixels[o]; sum[1] += pixels[o + 1]; sum[2] += pixels[o + 2];
        n += 1;
      }
    }
    return { row: s.row, roughness: s.roughness, mean: sum.map((v) => v / n), pixels: n };
  });
}

// The pixel of the mirror sphere (metal, roughness 0) that reflects the
// view along direction d: its normal halves d and the direction to the
// camera (+Z), and the pixel is the one under that normal, sampled at its
// centre (bilinear between the four nearest pixel centres).
export function mirrorPixel(pixels, d) {
  const s = layout.spheres.find((x) => x.row === 'metal' && x.roughness === 0);
  const h = [d[0], d[1], d[2] + 1];
  const l = Math.hypot(...h);
  const [cx, cy] = toPixel(s.centre);
  const px = cx + (h[0] / l) * RADIUS * CELL - 0.5, py = cy + (h[1] / l) * RADIUS * CELL - 0.5;
  const x0 = Math.floor(px), y0 = Math.floor(py), fx = px - x0, fy = py - y0;
  const at = (x, y, c) => pixels[4 * (y * layout.width + x) + c];
  return [0, 1, 2].map((c) => (1 - fy) * ((1 - fx) * at(x0, y0, c) + fx * at(x0 + 1, y0, c)) +
    fy * ((1 - fx) * at(x0, y0 + 1, c) + fx * at(x0 + 1, y0 + 1, c)));
}

// Views of the background: the camera at the origin looks along `direction`
// with `up`, a vertical field of FOV degrees, into a SIZE x SIZE target,
// and the centre pixel is read.
export const VIEW = { fov: 10, size: 9 };
export function view(direction) {
  const l = Math.hypot(...direction);
  const d = direction.map((v) => v / l);
  return { direction: d, up: Math.abs(d[1]) > 0.9 ? [0, 0, 1] : [0, 1, 0], ...VIEW };
}

// Everything read back from one lighting: each sphere's mean colour, the
// mirror sphere and the background along each direction of `directions`.
export async function measure(lighting, directions) {
  const started = performance.now();
  const scene = await lighting();
  const pixels = await scene.spheres(layout);
  if (!(pixels instanceof Float32Array) || pixels.length !== 4 * layout.width * layout.height) {
    throw new Error(`spheres() must return ${4 * layout.width * layout.height} floats (RGBA, bottom row first)`);
  }
  const background = [];
  for (const d of directions) background.push(await scene.background(view(d)));
  return {
    spheres: sphereMeans(pixels),
    mirror: directions.map((d) => mirrorPixel(pixels, d)),
    background,
    ms: performance.now() - started,
  };
}

// The sphere render of a lighting as RGBA floats, for pictures.
export async function spherePixels(lighting) {
  const scene = await lighting();
  return scene.spheres(layout);
}
