'use strict';
// Memory after a mixed load (kelvane and ssh2, each run in a fresh process): N
// sessions doing exec downloads and SFTP writes and reads for a while, then
// disconnected and collected; RSS once it has stopped falling, against RSS before the
// load, with the peak during it and the data moved. No warm-up run: each run starts a
// new process anyway. Runs on the main process.

const fs = require('node:fs');
const path = require('node:path');
const { interleave } = require('../lib/rounds');
const { medians, row, need } = require('../lib/rows');
const { MiB } = require('../lib/stats');

const CIPHER = 'aes128-gcm@openssh.com';

async function mixedLoad(bench) {
  const { opts, clients, peer } = bench;
  const nodeClients = opts.clients.filter((c) => c !== 'openssh');
  if (!nodeClients.length) return [];
  const n = opts.sessions;
  const seconds = opts.mixedSeconds;
  const timeoutMs = bench.timeoutMs(0) + seconds * 1000 + 60000;
  const removeFiles = () => {
    for (const f of fs.readdirSync(peer.remote)) if (f.startsWith('mixed-')) fs.rmSync(path.join(peer.remote, f), { force: true });
  };
  const results = await interleave({
    label: `mixed load (${n} sessions, ${seconds} s)`,
    runs: opts.mixedRuns,
    warmup: false,
    log: bench.log,
    steps: nodeClients.map((client) => ({
      name: client,
      run: async (round) => {
        try {
          return await clients.fresh(client, 'mixedLoad', { cipher: CIPHER, sessions: n, seconds, dir: peer.remote, seed: round }, timeoutMs);
        } finally {
          removeFiles();
        }
      },
    })),
  });
  const name = `${n} sessions for ${seconds} s, each doing exec downloads of 1-20 MiB and SFTP writes and reads of 1 B-8 MiB, aes128-gcm, then disconnected and collected`;
  const before = medians(results, (r) => r.rssBefore / MiB).values.kelvane;
  const start = before ? ` (kelvane: ${Math.round(before)} MiB before the load)` : '';
  return [
    row({ name, metric: 'data moved', unit: 'MiB/s', ...medians(results, (r) => r.moved / MiB / r.seconds) }),
    row({ name, metric: 'peak RSS during the load', unit: 'MiB', ...medians(results, (r) => r.peakRss / MiB), lowerIsBetter: true }),
    row({
      name,
      metric: `RSS once drained${start}`,
      unit: 'MiB',
      ...medians(results, (r) => r.rssAfter / MiB),
      lowerIsBetter: true,
      goal: { text: '≤ 160 MiB', test: (v) => need(v.kelvane) <= 160 },
    }),
  ];
}

module.exports = { 'mixed-load': mixedLoad };
