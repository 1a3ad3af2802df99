/**
 * latlong-ibl: image-based lighting from equirectangular HDR images.
 *
 * The image layout, the angles, and each function's messages and refusals are
 * in docs/reference.md; the bake tool is in docs/bake.md. Where a native
 * module is missing (docs/install.md), the six functions throw, and reading
 * `lighting` throws, an Error whose message is one line that says what is
 * missing and how to build it (name "NativeModuleError", code
 * "LATLONG_IBL_NATIVE_MODULE").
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
   * Faces oriented for a cube-map upload ("gl", the default), for a three.js
   * CubeTexture, which mirrors x ("three"), or as getCubmap renders them
   * ("module": with kernels "seed" only, where it is the default); any
   * layout asked for needs `cube`.
   */
  cubeLayout?: 'module' | 'gl' | 'three';
  /**
   * "texel-centre" (the default): the lighting module's kernels; "seed": the
   * six functions of addon.node, byte for byte as earlier versions baked.
   * manifest.json's `kernels` says which made the files.
   */
  kernels?: 'texel-centre' | 'seed';
  /**
   * What the files are for (docs/bake.md#targets): "equirect" (the default,
   * the equirectangular chain), "khronos" (KTX2 cube maps at level =
   * roughness * (L - 1), what format "ktx2" writes), "three" (three.js:
   * environment.ktx2 for loadEnvironment of latlong-ibl/three), "filament"
   * (Filament: ibl.ktx with its harmonics in the sh key and skybox.ktx,
   * docs/filament.md), "playcanvas" (PlayCanvas: envAtlas.png or
   * envAtlas.dds for scene.envAtlas, docs/playcanvas.md) or "babylon"
   * (Babylon.js: environment.env for new CubeTexture(url, scene) and
   * environment.dds, docs/babylon.md). The
   * target's options are checked against it: one it does not take is a
   * usage error.
   */
  target?: 'equirect' | 'khronos' | 'three' | 'filament' | 'playcanvas' | 'babylon';
  /**
   * Container format (default: the target's first, "hdr"). "ktx2" alone
   * means target "khronos": specular.ktx2 (the chain as one cube map),
   * irradiance.ktx2 and the BRDF table in place of the images; "ktx"
   * (KTX 1.1) alone means target "filament"; "png" (RGBP) or "dds"
   * (floats) alone means target "playcanvas"; "env" alone target "babylon".
   */
  format?: 'hdr' | 'exr' | 'ktx2' | 'ktx' | 'png' | 'dds' | 'env';
  /**
   * Texel format of the target's files: khronos "rgba16f" (default),
   * "rgba32f", "e5b9g9r9"; three "rgba16f" (default), "rgba32f";
   * filament "r11f_g11f_b10f" (default), "rgb32f"; playcanvas "rgbp" with format "png", "rgba16f" (default) or "rgba32f"
   * with "dds"; babylon "rgba16f" (default) or "rgba32f" (of
   * environment.dds).
   */
  texelFormat?: 'rgba16f' | 'rgba32f' | 'e5b9g9r9' | 'rgbp' | 'r11f_g11f_b10f' | 'rgb32f';
  /**
   * Face size of the target's specular cube at level 0: khronos 1 ... 16384
   * (default: the base image's height / 2); three a power of two from 16 to
   * 4096 (default: as three's own prefilter, max(256, width / 4));
   * filament a power of two from 32 to 2048 (default: the largest up to
   * width / 4); playcanvas the atlas's side, 512 (default), 1024 or 2048;
   * babylon a power of two from 16 to 4096 (default: the largest up to
   * width / 4, from 16 to 2048).
   */
  faceSize?: number;
  /** The older name of texelFormat. */
  ktx2Format?: 'rgba16f' | 'rgba32f' | 'e5b9g9r9';
  /** The older name of faceSize. */
  ktx2Size?: number;
  /** Exposure of preview.png in stops (default 0). */
  exposure?: number;
  /**
   * Replace the output folder whole, whatever it holds (never one that
   * holds the current folder, the input or a home folder). Without it, a
   * bake into a folder holding an earlier bake replaces that bake's files
   * and keeps everything else, and any other folder is refused.
   */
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
  kind: 'specular' | 'irradiance' | 'cube' | 'sh9' | 'preview' | 'render' | 'manifest' | 'specular-cube' | 'irradiance-cube' | 'brdf' | 'background-cube' | 'environment-atlas';
  bytes?: number;
  width?: number;
  height?: number;
  format?: string;
  level?: number;
  /** A number for an image of one level; for a cube map with levels (specular.ktx2, environment.ktx2), the roughness of each level. */
  roughness?: number | number[];
  /** What the values are: "radiance", "irradiance / pi (...)", ... */
  unit?: string;
  /** Cube faces: px, nx, py, ny, pz or nz. */
  face?: string;
  /** KTX2 files: the Vulkan format, the face size of level 0 and the level count. */
  vkFormat?: number;
  faceSize?: number;
  levels?: number;
  /** Cube maps with levels: the face size of each level. */
  faceSizes?: number[];
  /** KTX 1.1 files (target filament): the GL internal format. */
  glInternalFormat?: number;
  /** ibl.ktx (target filament): the 27 numbers of its sh key, which sum to E / pi, and what they are. */
  sh?: { key: 'sh'; coefficients: number[]; unit: string; source: string; load: string };
  [key: string]: unknown;
}

/** What a bake read, as manifest.json's `input` gives it. */
export interface BakeInput {
  kind: 'file' | 'pattern';
  path?: string;
  format?: 'hdr' | 'exr';
  width: number;
  height: number;
  /** "latlong-ibl" (.hdr), "OpenEXR 3.x.y" (.exr, the OpenEXR library) or "three's EXRLoader" (.exr without it). */
  reader?: string;
  /** .hdr: the resolution line as written (its scanline order). */
  resolution?: string;
  /** .hdr: the product of the header's EXPOSURE= values; the texels are read as stored, not divided by it. */
  exposure?: number;
  /** .exr: how its colour is stored, and the channels read. */
  colour?: 'rgb' | 'luminance' | 'luminance-chroma';
  channels?: string[];
  pixel?: 'half' | 'float' | 'uint' | 'mixed';
  compression?: string;
  /** .exr: the part read of a multi-part file (index from 0), the layer read, the tile levels, the environment map. */
  part?: { index: number; name: string; of: number };
  layer?: string;
  tiles?: 'one' | 'mipmap' | 'ripmap';
  envmap?: 'latlong' | 'cube';
  [key: string]: unknown;
}

/** What a bake wrote: the contents of manifest.json plus the output folder. */
export interface BakeResult {
  outDir: string;
  input: BakeInput;
  /** What the bake said along the way (how the input was read, repairs, ...), as it printed them. */
  notes: string[];
  /** The target the files are for. */
  target: 'equirect' | 'khronos' | 'three' | 'filament' | 'playcanvas' | 'babylon';
  /** The equirectangular chain, or null for a target that makes none (three, filament, playcanvas, babylon). */
  chain: { levels: number; roughness: string; stoppedEarly: string | null; resampled: boolean } | null;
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

/**
 * An equirectangular panorama: width x height texels of RGB radiance, rows
 * back to back, row 0 at the top (+Y). Texel (i, j) is centred at
 * theta = (i + 1/2) pi / height from +Y and phi = ((j + 1/2) / width - 1/2) 2 pi,
 * direction (cos phi sin theta, cos theta, sin phi sin theta).
 */
export interface LightingImage {
  width: number;
  height: number;
  /** width * height * 3 floats; not backed by a SharedArrayBuffer. */
  data: Float32Array;
}

/**
 * A cube map: six faces of faceSize x faceSize RGB texels in GL order
 * (+X, -X, +Y, -Y, +Z, -Z), each face's rows top first as a cube-map upload
 * takes them.
 */
export interface LightingCube {
  faceSize: number;
  /** 6 * faceSize * faceSize * 3 floats. */
  data: Float32Array;
}

/** Options every lighting function takes. */
export interface LightingCallOptions {
  /** Called with the fraction done, rising, and 1 before the promise resolves. */
  onProgress?: (fraction: number) => void;
  /** Aborting rejects the call with an Error named "AbortError"; nothing partial is returned. */
  signal?: AbortSignal;
}

/**
 * The texel-centre lighting kernels (lighting.node, docs/install.md) as a
 * Promise API; docs/lighting.md describes the geometry, units, errors and
 * abort semantics. Every function runs on the module's own threads, prints
 * nothing, returns new arrays, and rejects bad arguments with a TypeError or
 * RangeError naming them (NaN and infinite texels included).
 */
export declare const lighting: {
  /** GGX prefilter (normal = view = reflection, alpha = roughness^2) with filtered importance sampling. */
  specular(image: LightingImage, options: LightingCallOptions & {
    /** 0 ... 1; 0 gives the input (resampled when the size differs). */
    roughness: number;
    /** Output size (default the input's). */
    width?: number;
    height?: number;
    /** Samples per texel, 1 ... 65536 (default: chosen by roughness). */
    samples?: number;
  }): Promise<LightingImage>;
  /** The same prefilter on the six faces of a cube map. */
  specularCube(image: LightingImage, options: LightingCallOptions & {
    roughness: number;
    faceSize: number;
    samples?: number;
  }): Promise<LightingCube>;
  /** Irradiance over pi (the cosine-weighted mean radiance) at the output's texel centres; default 64 x 32. */
  irradiance(image: LightingImage, options?: LightingCallOptions & { width?: number; height?: number }): Promise<LightingImage>;
  /** Irradiance over pi on the six faces of a cube map. */
  irradianceCube(image: LightingImage, options: LightingCallOptions & { faceSize: number }): Promise<LightingCube>;
  /**
   * Nine radiance coefficients per channel, coefficient n of channel c at
   * 3n + c, in the order and y-up frame of three.js SphericalHarmonics3
   * (`new SphericalHarmonics3().fromArray(coefficients)`), and the same set
   * convolved with the cosine lobe over pi (evaluates to irradiance / pi).
   */
  sphericalHarmonics(image: LightingImage, options?: LightingCallOptions): Promise<{
    coefficients: number[];
    irradianceCoefficients: number[];
  }>;
  /** Radiance looked up at the texel centres of the six faces of a cube map. */
  cubeFaces(image: LightingImage, options: LightingCallOptions & { faceSize: number }): Promise<LightingCube>;
  /**
   * `times` (default 1) 2 x 2 reductions with solid-angle weights, each to
   * ceil(width / 2) x ceil(height / 2): level `times` of the input's mip
   * pyramid, at most down to 1 x 1.
   */
  reduce(image: LightingImage, options?: LightingCallOptions & { times?: number; keep?: boolean }): Promise<LightingImage>;
  /**
   * The split-sum table of GGX with height-correlated Smith visibility:
   * texel (row i, column j) holds (A, B) for F0 * A + B at
   * NdotV = (j + 1/2) / size and roughness = (i + 1/2) / size.
   */
  brdfTable(options?: LightingCallOptions & { size?: number; samples?: number }): Promise<{ size: number; data: Float32Array }>;
  /** A copy of the image in the module's storage, which later calls read in place. */
  copy(image: LightingImage, options?: LightingCallOptions): Promise<LightingImage>;
  /**
   * Frees the storage of a result array now (or when the calls reading it
   * end); the array is empty afterwards. False for any other array.
   */
  release(data: Float32Array): boolean;
  /** The supported range of sizes and sample counts. */
  readonly limits: {
    readonly maxSide: number;
    readonly maxTexels: number;
    readonly maxFaceSize: number;
    readonly maxSamples: number;
    readonly maxTableSize: number;
  };
};
