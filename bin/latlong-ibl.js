#!/usr/bin/env node
'use strict';
// latlong-ibl bake [INPUT] [options]: the command line face of lib/bake.js.
const path = require('node:path');
const { parseArgs } = require('node:util');
const { bake } = require('../lib/bake');
const { BakeError, EXIT } = require('../lib/errors');

const HELP = `Usage: latlong-ibl bake [INPUT] [options]
       latlong-ibl view [DIR] [--port N]
       latlong-ibl build

Bakes an equirectangular panorama (Radiance .hdr or OpenEXR .exr) into the
lighting assets a real-time renderer loads. Without INPUT it bakes the
built-in test pattern at 1024 x 512.

Options:
  -o, --out DIR          output folder (default ./ibl)
      --levels N         number of specular levels (default: down to the last
                         level still at least 8 rows high)
      --resample         resample an input whose size does not halve evenly
                         to powers of two: the height to the nearest one,
                         the width to keep the aspect (2:1 stays 2:1), both
                         doubled if --levels needs more halvings (default:
                         the chain stops where halving fails)
      --irradiance WxH   size of the irradiance image (default 64x32)
      --cube N           also write the six cube faces, N x N (8 ... 1024,
                         a power of two), of specular level 0
      --cube-levels all  write cube faces of every level (level k at N / 2^k,
                         at least 8); needs --cube
      --cube-layout L    orient the faces: gl as a cube-map texture upload
                         takes them (the default), three for a three.js
                         CubeTexture (which mirrors x), module as getCubmap
                         renders them (with --kernels seed only, where it is
                         the default); needs --cube
      --kernels K        texel-centre (default): the lighting module's
                         kernels, at texel centres with solid-angle weights;
                         seed: the six functions of addon.node, byte for
                         byte as earlier versions baked
      --target T         what to bake for (default equirect; see below)
      --format hdr|exr|ktx2|ktx|png|dds|env
                         image format (default: the target's first; hdr
                         for equirect); ktx2 alone means --target khronos,
                         ktx (KTX 1.1) alone --target filament, png or dds
                         alone --target playcanvas, env alone --target
                         babylon
      --texel-format F   texel format of the target's files: khronos
                         rgba16f (default), rgba32f or e5b9g9r9; three
                         rgba16f (default) or rgba32f; filament
                         r11f_g11f_b10f (default) or rgb32f; playcanvas
                         rgbp (png), rgba16f (dds, default) or rgba32f;
                         babylon rgba16f (default) or rgba32f, of
                         environment.dds (--ktx2-format is its older name)
      --face-size N      face size of the target's specular cube: khronos
                         1 ... 16384 (default: the base image's height / 2);
                         three a power of two from 16 to 4096 (default: as
                         three's own prefilter, max(256, width / 4));
                         filament a power of two from 32 to 2048 (default:
                         the largest up to width / 4); playcanvas the
                         atlas's side, 512 (default), 1024 or 2048; babylon
                         a power of two from 16 to 4096 (default: the
                         largest up to width / 4, 16 ... 2048)
                         (--ktx2-size is its older name)
      --size WxH         size of the built-in pattern (default 1024x512)
      --exposure EV      exposure of preview.png in stops (default 0)
      --render           also write render.png, the viewer's picture of the
                         bake, with a headless browser (chromium on PATH)
                         driven by puppeteer-core (npm install
                         puppeteer-core@24)
      --browser PATH     the browser for --render (or $LATLONG_IBL_BROWSER)
      --force            replace the output folder whole, whatever it holds
                         (without it, a re-bake replaces only the earlier
                         bake's files and keeps everything else)
  -q, --quiet            print nothing but errors
  -v, --verbose          also print the module's own progress lines
  -h, --help             show this help
      --version          show the version

Targets (--target):
  equirect  the equirectangular chain, specular_K, irradiance, sh9.json and
            cube faces, as .hdr or .exr images (formats hdr, exr)
  khronos   KTX2 cube maps for Vulkan, WebGPU and WebGL: specular.ktx2 at
            level = roughness * (L - 1), irradiance.ktx2 and the BRDF table
            (format ktx2; what --format ktx2 writes)
  three     three.js: environment.ktx2 in the layout of its own prefilter,
            for loadEnvironment(renderer, url) of latlong-ibl/three
            (format ktx2; none of the chain's options --levels,
            --resample, --irradiance, --cube..., nor --render)
  filament  Filament: ibl.ktx (the specular cube at its level roughness,
            the harmonics in its sh key, for an IndirectLight; pass them
            to irradianceSh) and skybox.ktx (format ktx; none of the
            chain's options)
  playcanvas  PlayCanvas: envAtlas.png (RGBP) or envAtlas.dds (floats),
            its environment atlas for scene.envAtlas (formats png, dds;
            none of the chain's options)
  babylon   Babylon.js: environment.env (its own container, RGBD PNG faces
            down to 1 x 1, the spherical polynomial) for new
            CubeTexture(url, scene), and environment.dds (a float cube)
            (format env; none of the chain's options)

latlong-ibl view serves the bake in DIR (default ./ibl) and a page that
renders it on spheres, on 127.0.0.1 (see latlong-ibl view --help).

latlong-ibl build compiles the native modules from source, for a platform
or a Node version that no prebuilt package fits (needs a C++17 compiler,
make and python3).

Exit status: 0 done, 1 bake failed, 2 bad usage, 3 input missing,
unreadable or not a regular file, 4 unsupported input format, 5 corrupt or
truncated input, 6 output folder cannot be written or must not be replaced,
130 interrupted.
`;

const say = (text) => process.stderr.write(text);

function formatMs(ms) {
  return ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(ms >= 100 ? 0 : 1)} ms`;
}

function formatBytes(n) {
  if (n >= 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} MB`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} kB`;
  return `${n} B`;
}

// Feedback: a redrawn bar per step on a terminal, one line per finished step
// otherwise, the module's own lines with --verbose, nothing with --quiet.
function reporter({ quiet, verbose }) {
  const tty = Boolean(process.stderr.isTTY) && !verbose;
  const columns = () => process.stderr.columns || 80;
  let label = '';
  let active = false;
  let shown = -1;
  let fractionDone = 0;
  const draw = (fraction) => {
    fractionDone = fraction;
    // Redrawn only when the whole percentage changes: at most 100 times a step.
    const percent = Math.floor(fraction * 100);
    if (percent === shown) return;
    shown = percent;
    const barWidth = Math.max(10, Math.min(30, columns() - label.length - 12));
    const full = Math.round(fraction * barWidth);
    const line = `  ${label}  [${'#'.repeat(full)}${'.'.repeat(barWidth - full)}] ${String(percent).padStart(3)}%`;
    say(`\r${line.slice(0, columns() - 1)}\x1b[K`);
  };
  return (event) => {
    if (quiet) return;
    switch (event.type) {
      case 'step':
        label = event.label;
        active = true;
        shown = -1;
        if (tty) draw(0);
        break;
      case 'progress':
        if (tty && event.fraction < 1) draw(event.fraction);
        break;
      case 'done':
        active = false;
        say(`${tty ? '\r\x1b[K' : ''}  ${event.label}  ${formatMs(event.ms)}\n`);
        break;
      case 'note':
        say(`${tty ? '\r\x1b[K' : ''}  note: ${event.text}\n`);
        if (tty && active) { shown = -1; draw(fractionDone); }
        break;
      case 'module':
        if (verbose) say(`    ${event.line}\n`);
        break;
      default:
        break;
    }
  };
}

function parse(argv) {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      out: { type: 'string', short: 'o' },
      levels: { type: 'string' },
      resample: { type: 'boolean' },
      irradiance: { type: 'string' },
      cube: { type: 'string' },
      'cube-levels': { type: 'string' },
      'cube-layout': { type: 'string' },
      target: { type: 'string' },
      format: { type: 'string' },
      kernels: { type: 'string' },
      'texel-format': { type: 'string' },
      'face-size': { type: 'string' },
      'ktx2-format': { type: 'string' },
      'ktx2-size': { type: 'string' },
      size: { type: 'string' },
      exposure: { type: 'string' },
      force: { type: 'boolean' },
      render: { type: 'boolean' },
      browser: { type: 'string' },
      quiet: { type: 'boolean', short: 'q' },
      verbose: { type: 'boolean', short: 'v' },
      help: { type: 'boolean', short: 'h' },
      version: { type: 'boolean' },
    },
  });
  return { values, positionals };
}

async function main(argv) {
  if (argv[0] === 'view') return require('../lib/viewer/command').view(argv.slice(1));
  if (argv[0] === 'build') return require('../scripts/build').build(argv.slice(1));
  let parsed;
  try {
    parsed = parse(argv);
  } catch (err) {
    const option = /'([^']+)'/.exec(err.message);
    const text = err.code === 'ERR_PARSE_ARGS_UNKNOWN_OPTION' && option
      ? `unknown option ${option[1]}`
      : err.message.split('\n')[0];
    throw new BakeError('usage', `${text} (see latlong-ibl --help)`);
  }
  const { values, positionals } = parsed;
  if (values.help) { process.stdout.write(HELP); return 0; }
  if (values.version) { process.stdout.write(`${require('../package.json').version}\n`); return 0; }
  const [command, ...rest] = positionals;
  if (command === 'help') { process.stdout.write(HELP); return 0; }
  if (command !== 'bake') {
    throw new BakeError('usage', command === undefined
      ? 'missing command: use "latlong-ibl bake [INPUT] [options]" (see latlong-ibl --help)'
      : `unknown command "${command}" (see latlong-ibl --help)`);
  }
  if (rest.length > 1) throw new BakeError('usage', `one input file at most (got ${rest.length}) (see latlong-ibl --help)`);
  if (values.quiet && values.verbose) throw new BakeError('usage', '--quiet and --verbose exclude each other');

  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  process.once('SIGTERM', () => controller.abort());
  const report = reporter(values);
  const description = await bake(rest[0] || null, {
    out: values.out,
    levels: values.levels,
    resample: values.resample,
    irradiance: values.irradiance,
    cube: values.cube,
    cubeLevels: values['cube-levels'],
    cubeLayout: values['cube-layout'],
    target: values.target,
    format: values.format,
    kernels: values.kernels,
    texelFormat: values['texel-format'],
    faceSize: values['face-size'],
    ktx2Format: values['ktx2-format'],
    ktx2Size: values['ktx2-size'],
    size: values.size,
    exposure: values.exposure,
    force: values.force,
    render: values.render,
    browser: values.browser,
    onEvent: report,
    signal: controller.signal,
  });
  if (!values.quiet) {
    const bytes = description.files.reduce((s, f) => s + (f.bytes || 0), 0);
    // The folder as the user named it (the default is ./ibl).
    const where = values.out || 'ibl';
    say(`baked ${description.files.length} files (${formatBytes(bytes)}) into ${where}${/[/\\]$/.test(where) ? '' : path.sep} ` +
      `in ${formatMs(description.totalMs)}\n`);
  }
  return 0;
}

main(process.argv.slice(2)).then(
  (code) => { process.exitCode = code; },
  (err) => {
    if (process.stderr.isTTY) say('\r\x1b[K');
    if (err instanceof BakeError) {
      say(`latlong-ibl: ${err.message.split('\n')[0]}\n`);
      process.exitCode = err.message === 'the bake was interrupted' ? 130 : err.exitCode;
    } else {
      say(`latlong-ibl: ${String(err && err.message || err).split('\n')[0]}\n`);
      process.exitCode = EXIT.failed;
    }
  },
);
