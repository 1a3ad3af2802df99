/**
 * latlong-ibl: image-based lighting from equirectangular HDR images.
 *
 * The image layout, the angles, and each function's messages and refusals are
 * in docs/reference.md; the bake tool is in docs/bake.md.
 */

/** An ArrayBuffer, or any typed array, DataView or Buffer over one. */
export type ImageBuffer = ArrayBuffer | ArrayBufferView;

/** GGX specular prefilter for one roughness: docs/reference.md#prefilter. */
export function prefilter(
  inbuff: ImageBuffer,
  width: number,
  height: number,
  roughness: number,
  obuff: ImageBuffer,
): void;

/** Diffuse (cosine) convolution, times `scale`: docs/reference.md#prefilterdiff. */
export function prefilterDiff(
  inbuff: ImageBuffer,
  width: number,
  height: number,
  obuff: ImageBuffer,
  scale?: number,
): void;

/** Next smaller mip level: docs/reference.md#nextlevel. */
export function nextlevel(ibuff: ImageBuffer, width: number, height: number, obuff: ImageBuffer): void;

/** One cube face, its size chosen by the length of `obuff`: docs/reference.md#getcubmap. */
export function getCubmap(
  ibuff: ImageBuffer,
  width: number,
  height: number,
  dir: number,
  obuff: ImageBuffer,
): void;

/**
 * Nine spherical-harmonic coefficients per channel (108 bytes), their matrix
 * form (192 bytes) and the reconstruction over `ibuff`: docs/reference.md#calcsh9.
 */
export function calcSH9(
  ibuff: ImageBuffer,
  width: number,
  height: number,
  coefficients: ImageBuffer,
  matrices: ImageBuffer,
): void;

/** Fills `image` with the built-in grey test pattern: docs/reference.md#test1. */
export function test1(image: ImageBuffer, width: number, height: number): void;

/** Options of {@link bake}; every one is optional. */
export interface BakeOptions {
  /** Output folder (default "ibl"). */
  out?: string;
  /** Number of specular levels (default: down to the last level at least 8 rows high). */
  levels?: number;
  /**
   * Resample a size that does not halve evenly to powers of two: the height to
   * the nearest one, the width keeping the aspect (2:1 stays 2:1), both doubled
   * when `levels` needs more halvings.
   */
  resample?: boolean;
  /** Irradiance image size, "WxH" or [w, h] (default 64 x 32). */
  irradiance?: string | [number, number];
  /** Built-in pattern size when input is null (default 1024 x 512). */
  size?: string | [number, number];
  /** Cube face size (8 ... 1024, a power of two); 0 or absent for no faces. */
  cube?: number;
  /** Faces of level 0 only ("base", the default) or of every level; "all" needs `cube`. */
  cubeLevels?: 'base' | 'all';
  /**
   * Faces as getCubmap renders them ("module", the default), oriented for a
   * cube-map upload ("gl"), or for a three.js CubeTexture, which mirrors x
   * ("three"); "gl" and "three" need `cube`.
   */
  cubeLayout?: 'module' | 'gl' | 'three';
  /** Image format (default "hdr"). */
  format?: 'hdr' | 'exr';
  /** Exposure of preview.png in stops (default 0). */
  exposure?: number;
  /** Replace an output folder that does not hold an earlier bake. */
  force?: boolean;
  /**
   * Also write render.png, the viewer page's picture of the bake, with a
   * headless browser; without one the bake adds a note and goes on.
   */
  render?: boolean;
  /** The browser for `render` (default $LATLONG_IBL_BROWSER, else chromium on PATH). */
  browser?: string;
  /** Progress: steps, per-row progress, notes and the module's own lines. */
  onEvent?: (event: { type: 'step' | 'progress' | 'done' | 'note' | 'module' | 'plan'; [key: string]: unknown }) => void;
  /** Aborting stops the bake and removes its temporary folder. */
  signal?: AbortSignal;
}

/** One file written by a bake, as listed in manifest.json. */
export interface BakedFile {
  path: string;
  kind: 'specular' | 'irradiance' | 'cube' | 'sh9' | 'preview' | 'render' | 'manifest';
  bytes?: number;
  width?: number;
  height?: number;
  format?: 'hdr' | 'exr';
  level?: number;
  roughness?: number;
  /** What the values are: "radiance", "irradiance / pi (...)", ... */
  unit?: string;
  /** Cube faces: px, nx, py, ny, pz or nz. */
  face?: string;
  [key: string]: unknown;
}

/** What a bake wrote: the contents of manifest.json plus the output folder. */
export interface BakeResult {
  outDir: string;
  files: BakedFile[];
  /** With cube faces: their layout, the order they are listed in and what it means. */
  cube: { layout: 'module' | 'gl' | 'three'; faceOrder: string[]; orientation: string } | null;
  steps: { id: string; label: string; ms: number }[];
  totalMs: number;
  [key: string]: unknown;
}

/**
 * Bakes an .hdr or .exr panorama (or, with input null, the built-in test
 * pattern) into a folder of lighting assets. Rejects with an Error whose
 * `kind` and `exitCode` say what failed; a failed bake leaves no output.
 * Options, files and units: docs/bake.md.
 */
export function bake(input: string | null, options?: BakeOptions): Promise<BakeResult>;
