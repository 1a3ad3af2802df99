'use strict';
// The readers' section of `npm run bench` (`-- --only read`): the sunset
// panorama (test/helpers/sunset.js) at 4096 x 2048 and 8192 x 4096, as .hdr
// (this package's encoder) and as .exr (half RGB, ZIP, PIZ and DWAA, written
// by the OpenEXR library with test/helpers/exr-tool.cpp), read and baked:
// - our read of each file (lib/decode.js in a process of its own, the
//   median and the fastest of five) beside the OpenEXR library's own
//   threaded read of the same file into floats (exr-tool time);
// - the bake of each file as a command, and its read step's share of it;
// - today's path (the package as it was before these readers, see
//   baseline() below) beside ours, in turn, on the 8192 x 4096 .hdr and PIZ
//   .exr, with --levels 1 and with the default options;
// - a 1024 x 512 .hdr bake as a command, and the peak memory of an
//   8192 x 4096 .hdr bake against its float image.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const BIN = path.join(root, 'bin', 'latlong-ibl.js');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(ms < 10 ? 2 : 0)} ms`);

// The bench's files, in a folder of this run.
function makeFiles(dir, sizes, exr) {
  const { sunsetPanorama } = require('../test/helpers/sunset');
  const { encodeRgbe } = require('../lib/rgbe');
  const files = [];
  for (const [w, h] of sizes) {
    const { pixels } = sunsetPanorama(w, h);
    const base = path.join(dir, `sunset-${w}x${h}`);
    fs.writeFileSync(`${base}.hdr`, encodeRgbe(pixels, w, h));
    files.push({ label: `${w} x ${h} .hdr`, file: `${base}.hdr`, w, h, format: 'hdr' });
    if (exr) {
      for (const c of ['zip', 'piz', 'dwaa']) {
        exr.writeExrWithLibrary(`${base}-${c}.exr`, pixels, w, h, ['--compression', c]);
        files.push({ label: `${w} x ${h} .exr ${c.toUpperCase()}`, file: `${base}-${c}.exr`, w, h, format: 'exr', compression: c });
      }
    }
  }
  return files;
}

// Our read: decodeFile five times in one process; each time in ms.
function ourReads(file, times = 5) {
  const r = spawnSync(process.execPath, ['-e', `
const { decodeFile } = require(${JSON.stringify(path.join(root, 'lib', 'decode.js'))});
(async () => {
  const ms = [];
  for (let k = 0; k < ${times}; ++k) {
    const start = process.hrtime.bigint();
    await decodeFile(${JSON.stringify(file)});
    ms.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  process.stdout.write(JSON.stringify(ms));
})();`], { encoding: 'utf8', maxBuffer: 1 << 20 });
  if (r.status !== 0) throw new Error(`reading ${file} failed: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// A bake of `file` as a command, with checkout `dir`'s tool; its wall time
// and the manifest's steps.
function bakeCommand(dir, file, args = []) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-out-'));
  try {
    const start = process.hrtime.bigint();
    const r = spawnSync(process.execPath, [path.join(dir, 'bin', 'latlong-ibl.js'), 'bake', file, '--out', path.join(out, 'ibl'), '-q', ...args],
      { encoding: 'utf8' });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (r.status !== 0) throw new Error(`bake of ${file} failed: ${r.stderr}`);
    const manifest = JSON.parse(fs.readFileSync(path.join(out, 'ibl', 'manifest.json'), 'utf8'));
    return { ms, read: manifest.steps.find((s) => s.id === 'load').ms, engine: manifest.totalMs };
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

// The bake of `file` as a command under /usr/bin/time -v: its wall time and
// the "Maximum resident set size", the largest of the command's process and
// the engine it waits for. Null without /usr/bin/time.
function maxRssOfCommand(file) {
  if (!fs.existsSync('/usr/bin/time')) return null;
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-out-'));
  try {
    const start = process.hrtime.bigint();
    const r = spawnSync('/usr/bin/time', ['-v', process.execPath, BIN, 'bake', file, '--out', path.join(out, 'ibl'), '-q'], { encoding: 'utf8' });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const found = /Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr);
    return r.status === 0 && found ? { ms, maxRssKb: Number(found[1]) } : null;
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

// Today's package, built in a folder of its own: LATLONG_IBL_BASELINE (a
// built checkout), or the commit LATLONG_IBL_BASELINE_REF names, or the
// commit where this branch left main while that one still read with
// three's decoders, or else the commit before the native readers came;
// exported with git and built once (kept in the system's temporary folder
// under its commit's name).
function baseline() {
  if (process.env.LATLONG_IBL_BASELINE) return { dir: path.resolve(process.env.LATLONG_IBL_BASELINE), name: process.env.LATLONG_IBL_BASELINE };
  const git = (...args) => spawnSync('git', args, { cwd: root, encoding: 'utf8' });
  const readsNatively = (commit) => git('show', `${commit}:lib/decode.js`).stdout.includes('readRgbe');
  let commit = process.env.LATLONG_IBL_BASELINE_REF && git('rev-parse', process.env.LATLONG_IBL_BASELINE_REF).stdout.trim();
  let why = 'LATLONG_IBL_BASELINE_REF';
  if (!commit) {
    const base = git('merge-base', 'HEAD', 'main');
    if (base.status !== 0) return null;
    commit = base.stdout.trim();
    why = 'where this branch left main';
    if (readsNatively(commit)) {
      const first = git('log', '--reverse', '--format=%H', '-S', 'native.readRgbe', 'HEAD', '--', 'lib/decode.js').stdout.split('\n')[0];
      if (!first) return null;
      commit = git('rev-parse', `${first}^`).stdout.trim();
      why = 'before the native readers';
    }
  }
  const dir = path.join(os.tmpdir(), `latlong-ibl-baseline-${commit.slice(0, 12)}`);
  if (!fs.existsSync(path.join(dir, 'build', 'Release', 'lighting.node'))) {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    const archive = spawnSync('sh', ['-c', `git archive ${commit} | tar -x -C "${dir}"`], { cwd: root, encoding: 'utf8' });
    if (archive.status !== 0) return null;
    fs.symlinkSync(path.join(root, 'node_modules'), path.join(dir, 'node_modules'));
    const build = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.js')], { cwd: dir, encoding: 'utf8' });
    if (build.status !== 0) return null;
  }
  return { dir, name: `${commit.slice(0, 9)} (${why})` };
}

function run({ quick }) {
  let exr = null;
  try {
    const tools = require('../test/helpers/exr-tool');
    if (tools.exrTool() && !require('../lib/native').locate('exr').missing) exr = tools;
  } catch {
    exr = null;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-bench-files-'));
  try {
    console.log('');
    console.log('read: the sunset panorama (test/helpers/sunset.js) as .hdr and as half RGB .exr written by the OpenEXR library');
    if (!exr) console.log('  (no exr.node or no OpenEXR library for exr-tool: .exr files left out)');
    const files = makeFiles(dir, quick ? [[4096, 2048]] : [[4096, 2048], [8192, 4096]], exr);
    console.log(`  ${'file'.padEnd(22)}${'our read'.padStart(20)}${'OpenEXR library'.padStart(20)}${'ratio'.padStart(8)}` +
      `${'bake'.padStart(10)}${'read step'.padStart(11)}${'share'.padStart(8)}`);
    for (const f of files) {
      const ours = ourReads(f.file);
      let library = '-', ratio = '';
      if (f.format === 'exr') {
        const times = exr.runExrTool(['time', f.file, '5']).trim().split('\n').map(Number);
        library = `${fmt(median(times))} / ${fmt(Math.min(...times))}`;
        ratio = `${(median(ours) / median(times)).toFixed(2)}x`;
      }
      const bake = bakeCommand(root, f.file);
      console.log(`  ${f.label.padEnd(22)}${`${fmt(median(ours))} / ${fmt(Math.min(...ours))}`.padStart(20)}${library.padStart(20)}` +
        `${ratio.padStart(8)}${fmt(bake.ms).padStart(10)}${fmt(bake.read).padStart(11)}${`${(100 * bake.read / bake.ms).toFixed(0)} %`.padStart(8)}`);
    }
    console.log('  (our read and the library\'s: median / fastest of 5; ratio of the medians, target under 1.5x; ' +
      'bake: the whole command, read step under 20 % of it)');

    const old = quick ? null : baseline();
    if (old) {
      console.log(`  today's path: ${old.name}, built in ${old.dir}; bakes as commands, three pairs in turn, medians`);
      for (const f of files.filter((x) => x.w === 8192 && (x.format === 'hdr' || x.compression === 'piz'))) {
        for (const [label, args, target] of [['--levels 1', ['--levels', '1'], 4], ['default', [], 3]]) {
          const pairs = [];
          for (let k = 0; k < 3; ++k) pairs.push({ old: bakeCommand(old.dir, f.file, args).ms, ours: bakeCommand(root, f.file, args).ms });
          const ratios = pairs.map((p) => p.old / p.ours);
          console.log(`  ${f.label.padEnd(22)} ${label.padEnd(11)} today ${fmt(median(pairs.map((p) => p.old)))}   ours ${fmt(median(pairs.map((p) => p.ours)))}` +
            `   ${median(ratios).toFixed(1)}x faster (pairs: ${ratios.map((x) => x.toFixed(1)).join(', ')}; target ${target}x)`);
        }
      }
    } else if (!quick) {
      console.log('  today\'s path: no git history to build it from (set LATLONG_IBL_BASELINE to a built checkout)');
    }

    const small = makeFiles(dir, [[1024, 512]], null)[0];
    const commands = Array.from({ length: 5 }, () => bakeCommand(root, small.file).ms);
    console.log(`  1024 x 512 .hdr bake as a command: ${fmt(median(commands))} (median of 5, fastest ${fmt(Math.min(...commands))}; target 300 ms)`);
    const big = files.find((x) => x.w === 8192 && x.format === 'hdr');
    if (big) {
      const floatImageKb = (8192 * 4096 * 12) / 1024;
      const share = (kb) => `${(kb / 1024).toFixed(0)} MiB = ${(kb / floatImageKb).toFixed(2)} x`;
      // Through a shell that waits for them: a process forked from this
      // one (which holds the bench's panoramas) starts its peak at this
      // one's size, and keeps it across its exec.
      const measured = (...args) => {
        const r = spawnSync('sh', ['-c', '"$@"; exit $?', 'sh', process.execPath, path.join(__dirname, 'bake.js'), ...args],
          { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
        return r.status === 0 ? JSON.parse(r.output[3].toString()) : null;
      };
      const m = measured('bake', 'texel-centre', '8192', '4096', big.file);
      console.log(`  8192 x 4096 .hdr bake, peak RSS against its float image of ${(floatImageKb / 1024).toFixed(0)} MiB (target under 2 x):`);
      console.log(`    the engine in a process of its own: ${fmt(m.ms)}, ${share(m.maxRssKb)}`);
      const p = measured('command', big.file);
      if (p) console.log(`    the bake's own process (bake() with the engine in its child): ${fmt(p.ms)}, ${share(p.maxRssKb)}`);
      const timed = maxRssOfCommand(big.file);
      if (timed) console.log(`    the command under /usr/bin/time -v (the larger of the two): ${fmt(timed.ms)}, ${share(timed.maxRssKb)}`);
      else console.log('    (no /usr/bin/time: the command\'s peak left out)');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { run, BIN };
