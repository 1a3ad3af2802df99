#!/usr/bin/env node
// Renders the built-in test pattern at 256 x 128, prefilters it at roughness
// 0, 0.5 and 1, and prints a short table for each result.
'use strict';
const fs = require('node:fs');
const ibl = require('..');

const width = 256;
const height = 128;
const say = (text) => fs.writeSync(1, text);

function stats(image) {
  const rows = [];
  for (let c = 0; c < 3; ++c) {
    let min = Infinity, max = -Infinity, sum = 0;
    for (let i = c; i < image.length; i += 3) {
      const v = image[i];
      if (v < min) min = v;
      if (v > max) max = v;
      sum += v;
    }
    rows.push({ channel: 'rgb'[c], min, max, mean: sum / (image.length / 3) });
  }
  return rows;
}

function table(title, image) {
  say(`\n${title}: ${width} x ${height}\n`);
  say('channel        min          max         mean\n');
  for (const { channel, min, max, mean } of stats(image)) {
    say(`${channel.padEnd(7)}${min.toFixed(6).padStart(11)}  ${max.toFixed(6).padStart(11)}  ${mean.toFixed(6).padStart(11)}\n`);
  }
}

const pattern = new Float32Array(width * height * 3);
ibl.test1(pattern, width, height);
table('test pattern', pattern);

for (const roughness of [0, 0.5, 1]) {
  const out = new Float32Array(width * height * 3);
  ibl.prefilter(pattern, width, height, roughness, out);
  table(`prefilter roughness ${roughness}`, out);
}
