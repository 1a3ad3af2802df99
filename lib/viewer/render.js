'use strict';
// render.png: the viewer page's picture of a bake, taken in a headless
// browser, and the step of `bake --render` that adds it to a bake.
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./server');
const { findBrowser, driverMissing, launchBrowser } = require('./browser');
const { BakeError } = require('../errors');

const interrupted = () => new BakeError('failed', 'the bake was interrupted');

// Serves `dir` on the loopback address, opens the viewer in the browser at
// `executablePath` and returns the PNG of its figure (spheres, labels and
// caption), `width` pixels across. Rejects with the page's own error when
// it cannot show the bake.
async function renderPicture(dir, { executablePath, width = 1100, signal } = {}) {
  if (signal && signal.aborted) throw interrupted();
  const server = await startServer(dir);
  let session = null;
  let aborted = false;
  const onAbort = () => { aborted = true; if (session) session.kill(); };
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  try {
    session = await launchBrowser(executablePath, { width: width + 32, height: 900 });
    if (aborted) throw interrupted();
    const page = await session.browser.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__viewer && window.__viewer.state !== 'loading', { timeout: 60000, polling: 50 });
    const state = await page.evaluate(() => ({ state: window.__viewer.state, error: window.__viewer.error }));
    if (state.state !== 'ready') throw new Error(state.error || errors[0] || 'the page did not load');
    const figure = await page.$('#figure');
    return Buffer.from(await figure.screenshot({ type: 'png' }));
  } catch (err) {
    if (aborted) throw interrupted();
    throw err;
  } finally {
    if (signal) signal.removeEventListener('abort', onAbort);
    if (session) await session.close();
    await server.close();
  }
}

// Width and height from a PNG's header.
const pngSize = (png) => ({ width: png.readUInt32BE(16), height: png.readUInt32BE(20) });

// The render step of a bake: writes render.png into the finished (not yet
// committed) folder `dir` and records it in `manifest` and manifest.json.
// Without puppeteer-core or a browser, or when the page fails, the bake goes
// on without the picture and says why in one note.
async function addRender(dir, manifest, { browser, onEvent, signal } = {}) {
  const send = (event) => { if (onEvent) onEvent(event); };
  const note = (text) => { manifest.notes.push(text); send({ type: 'note', text }); };
  const driver = driverMissing();
  const found = driver ? { missing: driver } : findBrowser(browser);
  if (found.missing) {
    note(`render.png not written: ${found.missing}`);
  } else {
    const label = 'render.png';
    send({ type: 'step', id: 'render', label, rows: 0 });
    const start = process.hrtime.bigint();
    let png = null;
    try {
      png = await renderPicture(dir, { executablePath: found.path, signal });
    } catch (err) {
      if (err instanceof BakeError) throw err;
      send({ type: 'done', id: 'render', label: 'render.png failed', ms: Number(process.hrtime.bigint() - start) / 1e6 });
      note(`render.png not written: ${String(err && err.message || err).split('\n')[0]}`);
    }
    if (png) {
      fs.writeFileSync(path.join(dir, 'render.png'), png);
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      const entry = {
        path: 'render.png', bytes: png.length, ...pngSize(png), kind: 'render',
        unit: 'display sRGB (tone-mapped)', browser: found.path, step: 'render',
      };
      const at = manifest.files.findIndex((f) => f.path === 'manifest.json');
      manifest.files.splice(at < 0 ? manifest.files.length : at, 0, entry);
      manifest.steps.push({ id: 'render', label, ms: Math.round(ms * 1000) / 1000 });
      manifest.totalMs = Number(manifest.steps.reduce((s, x) => s + x.ms, 0).toFixed(3));
      send({ type: 'progress', id: 'render', fraction: 1 });
      send({ type: 'done', id: 'render', label, ms });
    }
  }
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
}

module.exports = { renderPicture, addRender };
