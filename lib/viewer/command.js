'use strict';
// latlong-ibl view [DIR] [--port N]: serves a bake folder and the viewer
// page on 127.0.0.1 until Ctrl-C (or SIGTERM), then exits with status 0.
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { BakeError } = require('../errors');
const { startServer } = require('./server');
const { getTarget } = require('../targets');

const HELP = `Usage: latlong-ibl view [DIR] [--port N]

Serves the bake in DIR (default ./ibl) and a page that renders it on
spheres, on 127.0.0.1 only, and prints the page's address. Ctrl-C (or
SIGTERM) stops it with exit status 0.

Options:
      --port N           port to listen on (default 0: any free port)
  -h, --help             show this help
`;

function parse(argv) {
  try {
    return parseArgs({
      args: argv,
      allowPositionals: true,
      options: { port: { type: 'string' }, help: { type: 'boolean', short: 'h' } },
    });
  } catch (err) {
    const option = /'([^']+)'/.exec(err.message);
    const text = err.code === 'ERR_PARSE_ARGS_UNKNOWN_OPTION' && option ? `unknown option ${option[1]}` : err.message.split('\n')[0];
    throw new BakeError('usage', `${text} (see latlong-ibl view --help)`);
  }
}

// Resolves with the exit status once the server has stopped.
async function view(argv, { stdout = process.stdout } = {}) {
  const { values, positionals } = parse(argv);
  if (values.help) { stdout.write(HELP); return 0; }
  if (positionals.length > 1) throw new BakeError('usage', `one folder at most (got ${positionals.length}) (see latlong-ibl view --help)`);
  let port = 0;
  if (values.port !== undefined) {
    port = /^\d+$/.test(values.port) ? Number(values.port) : NaN;
    if (!(port >= 0 && port <= 65535)) throw new BakeError('usage', `port must be a whole number from 0 to 65535 (got "${values.port}")`);
  }
  const dir = path.resolve(positionals[0] || 'ibl');
  if (!fs.existsSync(path.join(dir, 'manifest.json'))) {
    throw new BakeError('input', `no bake in ${dir} (no manifest.json): make one with "latlong-ibl bake -o ${positionals[0] || 'ibl'}"`);
  }
  // The page draws the equirectangular chain and the khronos cubes; other
  // targets' files are for their engines.
  let manifest = null;
  try { manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8')); } catch { /* the page says what is wrong */ }
  const target = manifest && manifest.target && getTarget(manifest.target);
  if (target && !target.accepts.includes('render')) {
    throw new BakeError('input', `${dir} holds a bake for target "${manifest.target}", which the viewer does not draw: ` +
      `load it in its engine (${target.engine})`);
  }
  // The handlers come first: a Ctrl-C right after the address is printed
  // must stop the server, not kill the process.
  let stopRequested = null;
  const stopped = new Promise((resolve) => { stopRequested = resolve; });
  const onSignal = () => stopRequested();
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  let server;
  try {
    server = await startServer(dir, { port });
  } catch (err) {
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
    const reason = err.code === 'EADDRINUSE' ? `port ${port} is in use` : err.message;
    throw new BakeError('failed', `cannot serve the viewer: ${reason}`);
  }
  const where = positionals[0] || 'ibl';
  stdout.write(`latlong-ibl view: ${server.url} shows ${where} (Ctrl-C stops)\n`);
  await stopped;
  process.off('SIGINT', onSignal);
  process.off('SIGTERM', onSignal);
  await server.close();
  return 0;
}

module.exports = { view, HELP };
