'use strict';
// The viewer in a real browser: a synthetic sky (bright above, dark ground,
// a sun at a known direction) is baked, the page renders it, and the float
// radiance read back from the page is checked against what the lighting
// must look like, with the diffuse prediction computed here from
// irradiance.hdr as decoded by three's HDRLoader.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { PNG } = require('pngjs');
const { encodeRgbe } = require('../../lib/rgbe');
const { findBrowser, launchBrowser, ENV } = require('../../lib/viewer/browser');
const { renderPicture } = require('../../lib/viewer/render');
const { BIN, tempDir, runCli, three } = require('../helpers/bake');
const processes = require('../helpers/processes');

const found = findBrowser();
const skip = found.missing && !process.env.CI ? `no browser: ${found.missing}` : false;

const W = 256, H = 128;
const SKY = [0.8, 0.9, 1.0];
const GROUND = [0.06, 0.05, 0.04];
const SUN = normalize([0.5, 0.55, 0.67]); // right of, above and behind the camera
const SUN_RADIUS = 4 * Math.PI / 180;
const SUN_RADIANCE = 400;
const VIEW = [0, 0, 1]; // the page's orthographic camera looks along -Z

function normalize(v) {
  const n = Math.hypot(...v);
  return v.map((x) => x / n);
}
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const degrees = (a, b) => Math.acos(Math.min(1, dot(normalize(a), normalize(b)))) * 180 / Math.PI;

// The panorama on texel centres: direction of (row i, column j) is
// (cos phi sin theta, cos theta, sin phi sin theta).
function skyPanorama() {
  const pixels = new Float32Array(W * H * 3);
  for (let i = 0; i < H; ++i) {
    const theta = (i + 0.5) * Math.PI / H;
    for (let j = 0; j < W; ++j) {
      const phi = ((j + 0.5) / W - 0.5) * 2 * Math.PI;
      const d = [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
      const c = dot(d, SUN) > Math.cos(SUN_RADIUS) ? [SUN_RADIANCE, SUN_RADIANCE, SUN_RADIANCE] : d[1] > 0 ? SKY : GROUND;
      pixels.set(c, 3 * (i * W + j));
    }
  }
  return pixels;
}

// Bilinear lookup of an RGB image at direction d, as a renderer samples it:
// u = atan2(d.z, d.x) / 2pi + 0.5, v = acos(d.y) / pi, texel centres at
// (j + 1/2) / W and (i + 1/2) / H, azimuth wrapping, rows clamped.
function lookup(img, d) {
  const u = Math.atan2(d[2], d[0]) / (2 * Math.PI) + 0.5;
  const v = Math.acos(Math.max(-1, Math.min(1, d[1]))) / Math.PI;
  const x = u * img.width - 0.5, y = Math.min(img.height - 1, Math.max(0, v * img.height - 0.5));
  const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
  const y1 = Math.min(img.height - 1, y0 + 1);
  const at = (yy, xx) => 4 * (yy * img.width + ((xx % img.width) + img.width) % img.width);
  const out = [0, 0, 0];
  for (let c = 0; c < 3; ++c) {
    const top = img.data[at(y0, x0) + c] * (1 - fx) + img.data[at(y0, x0 + 1) + c] * fx;
    const bottom = img.data[at(y1, x0) + c] * (1 - fx) + img.data[at(y1, x0 + 1) + c] * fx;
    out[c] = top * (1 - fy) + bottom * fy;
  }
  return out;
}

async function decodeHdr(file) {
  const { THREE, HDRLoader } = await three();
  const bytes = fs.readFileSync(file);
  return new HDRLoader().setDataType(THREE.FloatType).parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
}

// The page's float readback: pixel (x, y) with y down, and the sphere
// normal under a pixel (null outside the disc).
function frame(render) {
  const data = new Float32Array(Uint8Array.from(Buffer.from(render.data, 'base64')).buffer);
  const at = (x, y) => Array.from(data.subarray(4 * (y * render.width + x), 4 * (y * render.width + x) + 3));
  const sphere = (row, roughness) => render.spheres.find((s) => s.row === row && Math.abs(s.roughness - roughness) < 1e-6);
  const normalAt = (s, x, y) => {
    const nx = (x + 0.5 - s.cx) / s.radius, ny = -(y + 0.5 - s.cy) / s.radius;
    const r2 = nx * nx + ny * ny;
    return r2 < 1 ? [nx, ny, Math.sqrt(1 - r2)] : null;
  };
  // The pixel whose centre shows normal n.
  const pixelOf = (s, n) => [Math.floor(s.cx + n[0] * s.radius), Math.floor(s.cy - n[1] * s.radius)];
  const pixels = function* (s, within = 0.95) {
    for (let y = Math.floor(s.cy - s.radius); y <= Math.ceil(s.cy + s.radius); ++y) {
      for (let x = Math.floor(s.cx - s.radius); x <= Math.ceil(s.cx + s.radius); ++x) {
        const n = normalAt(s, x, y);
        if (n && n[2] > Math.sqrt(1 - within * within)) yield { x, y, n, value: at(x, y) };
      }
    }
  };
  return { data, at, sphere, normalAt, pixelOf, pixels };
}

const brightest = (f, s) => {
  let best = null;
  for (const p of f.pixels(s)) if (!best || p.value[1] > best.value[1]) best = p;
  return best;
};

// Starts `latlong-ibl view DIR --port 0` and resolves with its URL.
function startView(dir) {
  const child = spawn(process.execPath, [BIN, 'view', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(out);
      if (m) resolve({ child, url: m[0] });
    });
    child.on('exit', (code) => reject(new Error(`view exited with ${code} before printing its address: ${out}`)));
  });
}

async function openViewer(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (err) => errors.push(err.message));
  // (Not 'requestfailed': the browser reports a fetch whose body was read
  // through a stream reader as aborted now and then, with every byte there.)
  page.on('response', (r) => { if (r.status() >= 400) errors.push(`HTTP ${r.status()}: ${r.url()}`); });
  // Everything the page loads comes from the viewer's own server.
  page.on('request', (r) => { if (!r.url().startsWith(url) && !r.url().startsWith('data:')) errors.push(`request elsewhere: ${r.url()}`); });
  await page.goto(url);
  await page.waitForFunction(() => window.__viewer && window.__viewer.state !== 'loading', { timeout: 60000, polling: 50 });
  const viewer = await page.evaluate(() => window.__viewer);
  assert.equal(viewer.state, 'ready', `the page failed: ${viewer.error}`);
  const render = await page.evaluate(() => window.__render({ width: 880 }));
  return { page, errors, viewer, render };
}

// What every bake of the synthetic sky must show.
function checkLighting(render, irradiance, t) {
  const f = frame(render);
  const mirror = f.sphere('metal', 0);
  const rough = f.sphere('dielectric', 1);
  const reflected = (n) => { const k = 2 * dot(n, VIEW); return n.map((x, i) => k * x - VIEW[i]); };

  // Nothing is NaN; on every sphere every pixel is lit.
  assert.ok(f.data.every(Number.isFinite), 'every value is finite');
  for (const s of render.spheres) {
    for (const p of f.pixels(s)) {
      assert.ok(Math.min(...p.value) > 1e-3, `${s.row} ${s.roughness} at (${p.x}, ${p.y}) is black: ${p.value}`);
    }
  }

  // The mirror shows the sky above its equator and the ground below, in
  // their own colours (away from the sun's reflection).
  const ratios = [];
  for (const a of [20, 35, 50]) {
    const s = Math.sin(a * Math.PI / 180), c = Math.cos(a * Math.PI / 180);
    const up = f.at(...f.pixelOf(mirror, [-0.2, s, c]));
    const down = f.at(...f.pixelOf(mirror, [-0.2, -s, c]));
    assert.ok(reflected([-0.2, s, c])[1] > 0 && reflected([-0.2, -s, c])[1] < 0);
    assert.ok(up[1] > 5 * down[1], `mirror at ${a} degrees: above ${up}, below ${down}`);
    assert.ok(Math.abs(up[2] / up[0] - SKY[2] / SKY[0]) < 0.05, `sky colour above the equator: ${up}`);
    assert.ok(Math.abs(down[2] / down[0] - GROUND[2] / GROUND[0]) < 0.05, `ground colour below the equator: ${down}`);
    // F0 A + B is close to 1 for a mirror of F0 0.95.
    assert.ok(Math.abs(up[1] / (0.95 * SKY[1]) - 1) < 0.1, `mirror reflects the sky at ${up}`);
    ratios.push((up[1] / down[1]).toFixed(1));
  }
  t.diagnostic(`mirror above / below the equator (green): ${ratios.join(', ')} (sky / ground ${SKY[1] / GROUND[1]})`);

  // The sun's highlight: on the mirror where the normal halves the sun and
  // view directions; on the rougher spheres on the side facing the sun.
  const half = normalize(SUN.map((x, i) => x + VIEW[i]));
  const peak = brightest(f, mirror);
  const offMirror = degrees(peak.n, half);
  t.diagnostic(`mirror highlight ${offMirror.toFixed(2)} degrees from the half vector, radiance ${peak.value[1].toFixed(1)}`);
  assert.ok(offMirror < 3, `mirror highlight at normal ${peak.n}, ${offMirror} degrees from ${half}`);
  // Each step in roughness blurs the sun further: the metal row's peak falls
  // by more than a tenth from every sphere to the next. (Were the levels
  // picked rather than blended, spheres sharing a level would differ only by
  // their F0 A + B, a few per cent.)
  const peaks = render.spheres.filter((s) => s.row === 'metal').sort((a, b) => a.roughness - b.roughness)
    .map((s) => brightest(f, s).value[1]);
  t.diagnostic(`metal highlight peaks: ${peaks.map((v) => v.toPrecision(3)).join(', ')}`);
  peaks.slice(1).forEach((v, k) => assert.ok(v < 0.9 * peaks[k], `peak at roughness ${(k + 1) / 10} ${v} vs ${peaks[k]}`));
  for (const s of render.spheres) {
    const p = brightest(f, s);
    const facing = dot(p.n, SUN);
    assert.ok(p.n[0] > 0 && p.n[1] > 0 && facing > 0.6, `${s.row} ${s.roughness}: brightest at normal ${p.n} (n.sun ${facing})`);
  }

  // The rough dielectric: top-to-bottom brightness as irradiance.hdr
  // predicts at the normals of the pixels compared.
  const pairs = [];
  for (const x of [-0.3, 0, 0.3]) for (const y of [0.5, 0.7]) pairs.push([[x, y], [x, -y]]);
  const sum = (list) => list.reduce((a, v) => a.map((x, i) => x + v[i]), [0, 0, 0]);
  const topPixels = pairs.map(([p]) => f.pixelOf(rough, [p[0], p[1], Math.sqrt(1 - p[0] ** 2 - p[1] ** 2)]));
  const bottomPixels = pairs.map(([, p]) => f.pixelOf(rough, [p[0], p[1], Math.sqrt(1 - p[0] ** 2 - p[1] ** 2)]));
  const rendered = sum(topPixels.map((p) => f.at(...p))).map((v, c) => v / sum(bottomPixels.map((p) => f.at(...p)))[c]);
  const predict = (list) => sum(list.map(([x, y]) => lookup(irradiance, f.normalAt(rough, x, y))));
  const predicted = predict(topPixels).map((v, c) => v / predict(bottomPixels)[c]);
  t.diagnostic(`rough dielectric top / bottom: rendered ${rendered.map((v) => v.toFixed(3))}, irradiance.hdr predicts ${predicted.map((v) => v.toFixed(3))}`);
  for (let c = 0; c < 3; ++c) {
    assert.ok(Math.abs(rendered[c] / predicted[c] - 1) < 0.05, `channel ${c}: rendered ${rendered[c]}, predicted ${predicted[c]}`);
  }
  assert.ok(predicted[1] > 2, `the sky is brighter than the ground on the diffuse sphere: ${predicted}`);
  // Units: irradiance.hdr holds E/pi, so the diffuse sphere shows albedo
  // times it (less the little reflected at F0 0.04, plus the little
  // specular): no factor of pi either way.
  const level = sum(topPixels.map((p) => f.at(...p)))[1] / (0.8 * predict(topPixels)[1]);
  t.diagnostic(`rough dielectric top / (albedo x irradiance.hdr): ${level.toFixed(3)}`);
  assert.ok(level > 0.9 && level < 1.1, `diffuse level ${level}`);
}

test('the viewer in a real browser', { skip, timeout: 180000 }, async (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'sky.hdr');
  fs.writeFileSync(input, encodeRgbe(skyPanorama(), W, H));
  const out = path.join(dir, 'ibl');
  const baked = runCli(['bake', input, '-o', out, '--render']);
  assert.equal(baked.status, 0, baked.stderr);
  assert.doesNotMatch(baked.stderr, /note: render\.png not written/);
  const irradiance = await decodeHdr(path.join(out, 'irradiance.hdr'));

  const view = await startView(out);
  const session = await launchBrowser(found.path, { width: 1200, height: 800 });
  t.after(async () => { await session.close(); view.child.kill('SIGKILL'); });

  await t.test('bake --render writes the page\'s picture and lists it', () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(out, 'manifest.json'), 'utf8'));
    const entry = manifest.files.find((e) => e.path === 'render.png');
    assert.ok(entry, 'render.png is in the manifest');
    const png = PNG.sync.read(fs.readFileSync(path.join(out, 'render.png')));
    assert.deepEqual([png.width, png.height, entry.kind], [entry.width, entry.height, 'render']);
    assert.equal(png.width, 1100);
    // The mirror sphere (first column, top row) is bright above its centre
    // and dark below: the picture is the lit scene, not an empty canvas.
    // The page's frame is 26.4 units across (11 spheres 2.4 apart); that
    // sphere's centre is 1.2 units from its left and top edges.
    const grey = (x, y) => png.data[4 * (y * png.width + x) + 1];
    const column = Math.round(1100 / 22), centre = Math.round(png.width / 26.4 * 1.2);
    assert.ok(grey(column, centre - 20) > grey(column, centre + 20) + 40, `${grey(column, centre - 20)} vs ${grey(column, centre + 20)}`);
  });

  await t.test('the equirectangular chain: orientation, sun, diffuse ratio, no NaN, no errors', async (t) => {
    const { page, errors, viewer, render } = await openViewer(session.browser, view.url);
    assert.equal(viewer.info.lighting, 'latlong');
    checkLighting(render, irradiance, t);
    // The exposure control changes the picture, not the radiance.
    const before = await page.evaluate(() => document.querySelector('#view').toDataURL());
    await page.evaluate(() => { const e = document.querySelector('#exposure'); e.value = '-3'; e.dispatchEvent(new Event('input')); });
    const after = await page.evaluate(() => document.querySelector('#view').toDataURL());
    assert.notEqual(before, after);
    assert.match(await page.$eval('#mapping', (e) => e.textContent), /level = roughness × \(L − 1\)/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  await t.test('an OpenEXR bake lights the spheres as the .hdr bake does', async (t) => {
    const exr = path.join(dir, 'ibl-exr');
    const r = runCli(['bake', input, '-o', exr, '--format', 'exr']);
    assert.equal(r.status, 0, r.stderr);
    const viewExr = await startView(exr);
    t.after(() => viewExr.child.kill('SIGKILL'));
    const { page, errors, render } = await openViewer(session.browser, viewExr.url);
    await page.close();
    assert.deepEqual(errors, []);
    checkLighting(render, irradiance, t);
  });

  await t.test('the KTX2 files through the three.js recipe', async (t) => {
    const ktx = path.join(dir, 'ibl-ktx2');
    const r = runCli(['bake', input, '-o', ktx, '--format', 'ktx2']);
    if (r.status === 2 && /format/.test(r.stderr)) {
      t.skip('this bake writes no KTX2 files');
      return;
    }
    assert.equal(r.status, 0, r.stderr);
    const viewKtx = await startView(ktx);
    t.after(() => viewKtx.child.kill('SIGKILL'));
    const { page, errors, viewer, render } = await openViewer(session.browser, viewKtx.url);
    assert.equal(viewer.info.lighting, 'cube');
    checkLighting(render, irradiance, t);
    assert.deepEqual(errors, []);
    await page.close();
  });

  await t.test('a folder the page cannot show: the page says why, and so does renderPicture', async () => {
    const broken = path.join(dir, 'broken');
    fs.mkdirSync(broken);
    fs.writeFileSync(path.join(broken, 'manifest.json'), JSON.stringify({ generator: 'latlong-ibl bake', files: [] }));
    const viewBroken = await startView(broken);
    t.after(() => viewBroken.child.kill('SIGKILL'));
    const page = await session.browser.newPage();
    const logged = [];
    page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
    await page.goto(viewBroken.url);
    await page.waitForFunction(() => window.__viewer && window.__viewer.state !== 'loading', { timeout: 60000, polling: 50 });
    const viewer = await page.evaluate(() => window.__viewer);
    assert.equal(viewer.state, 'failed');
    assert.match(viewer.error, /no specular_K images/);
    assert.match(await page.$eval('#status', (e) => e.textContent), /cannot show this bake: the bake lists no specular_K images/);
    assert.ok(logged.some((m) => /no specular_K images/.test(m)), logged.join('; '));
    await page.close();
    await assert.rejects(renderPicture(broken, { executablePath: found.path }), /no specular_K images/);
  });

  view.child.kill('SIGINT');
  const [code] = await new Promise((resolve) => view.child.once('exit', (...a) => resolve(a)));
  assert.equal(code, 0, 'view stops with status 0 on Ctrl-C');
});

// The browser of `bake --render` dies with the bake: SIGKILL gives it no
// chance to clean up, SIGTERM stops the bake as Ctrl-C does.
test('the browser of bake --render does not outlive the bake', { skip, timeout: 120000 }, async (t) => {
  const dir = tempDir(t);
  for (const signal of ['SIGKILL', 'SIGTERM']) {
    await t.test(signal, async (t) => {
      const out = path.join(dir, `ibl-${signal}`);
      const tmp = fs.mkdtempSync(path.join(dir, 'tmp-'));
      const bake = spawn(process.execPath, [BIN, 'bake', '--size', '256x128', '-o', out, '--render'], {
        stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, TMPDIR: tmp },
      });
      let stderr = '';
      bake.stderr.on('data', (c) => { stderr += c; });
      const exited = new Promise((resolve) => bake.once('exit', (code, sig) => resolve({ code, sig })));
      // Wait for the browser (the bake's child that is not node) to have a
      // page renderer; learn every process id of its tree.
      const node = fs.realpathSync(process.execPath);
      let browser = null, tree = [];
      const t0 = Date.now();
      while (Date.now() - t0 < 60000) {
        browser = processes.childrenOf(bake.pid).find((p) => processes.executableOf(p) && processes.executableOf(p) !== node);
        if (browser) tree = [browser, ...processes.descendantsOf(browser)];
        if (tree.some((p) => processes.commandOf(p).includes('--type=renderer'))) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.ok(tree.some((p) => processes.commandOf(p).includes('--type=renderer')), `the bake started a browser with a page (${tree}); ${stderr}`);
      const watched = processes.snapshot(tree);
      bake.kill(signal);
      const status = await exited;
      const ms = await processes.waitGone(watched, 5000);
      t.diagnostic(`${signal}: ${watched.length} browser processes gone ${ms} ms after the bake's end`);
      assert.notEqual(ms, null, `still running: ${processes.alive(watched).map((p) => p.pid)}`);
      assert.ok(ms < 1000, `the browser took ${ms} ms to stop`);
      if (signal === 'SIGTERM') {
        assert.equal(status.code, 130, stderr);
        assert.equal(fs.existsSync(out), false);
        assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith(`.ibl-${signal}.partial`)), []);
        assert.deepEqual(fs.readdirSync(tmp).filter((f) => f.startsWith('latlong-ibl-browser-')), [], 'the profile folder is removed');
      }
    });
  }
});

// The pipe alone, without the parent-death signal (as on a system without
// one): the browser notices the closed pipe and shuts down by itself.
test('a browser tied by its pipe alone quits when its starter is killed', { skip, timeout: 60000 }, async (t) => {
  const dir = tempDir(t);
  const script = `
    const { launchBrowser } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'viewer', 'browser.js'))});
    launchBrowser(${JSON.stringify(found.path)}, { deathSignal: false }).then(async (s) => {
      const page = await s.browser.newPage();
      await page.goto('about:blank');
      process.stdout.write(String(s.pid) + '\\n');
      setInterval(() => {}, 1000);
    });`;
  const starter = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, TMPDIR: dir } });
  const pid = await new Promise((resolve, reject) => {
    let out = '';
    starter.stdout.on('data', (c) => { out += c; if (out.includes('\n')) resolve(Number(out)); });
    starter.once('exit', (code) => reject(new Error(`the starter exited with ${code}`)));
  });
  assert.equal(processes.childrenOf(starter.pid).includes(pid), true, 'the browser is the starter\'s own child');
  const watched = processes.snapshot([pid, ...processes.descendantsOf(pid)]);
  starter.kill('SIGKILL');
  await new Promise((resolve) => starter.once('exit', resolve));
  const ms = await processes.waitGone(watched, 10000);
  t.diagnostic(`pipe alone: ${watched.length} browser processes gone ${ms} ms after the starter's end`);
  assert.notEqual(ms, null, `still running: ${processes.alive(watched).map((p) => p.pid)}`);
});

test('without a browser, bake --render says so in one line and writes everything else', (t) => {
  const dir = tempDir(t);
  const { [ENV]: _, ...clean } = process.env;
  const cases = [
    ['nothing on PATH', { ...clean, PATH: path.join(dir, 'empty') }, [], /no headless browser found/],
    [ENV, { ...clean, [ENV]: path.join(dir, 'no-such-browser') }, [], /no browser at .*no-such-browser/],
    ['--browser', clean, ['--browser', path.join(dir, 'manifest.json')], /no browser at .*manifest\.json/],
  ];
  cases.forEach(([name, env, args, reason], k) => {
    const out = path.join(dir, `ibl-${k}`);
    const r = spawnSync(process.execPath, [BIN, 'bake', '--size', '64x32', '-o', out, '--render', ...args], { env, encoding: 'utf8' });
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    const notes = r.stderr.split('\n').filter((line) => line.includes('render.png'));
    assert.equal(notes.length, 1, `${name}: ${r.stderr}`);
    assert.match(notes[0], /^  note: render\.png not written: /);
    assert.match(notes[0], reason);
    const manifest = JSON.parse(fs.readFileSync(path.join(out, 'manifest.json'), 'utf8'));
    assert.ok(manifest.notes.some((n) => reason.test(n)), name);
    assert.equal(fs.existsSync(path.join(out, 'render.png')), false);
    for (const f of ['specular_0.hdr', 'irradiance.hdr', 'sh9.json', 'preview.png']) assert.ok(fs.existsSync(path.join(out, f)), `${name}: ${f}`);
  });
});
