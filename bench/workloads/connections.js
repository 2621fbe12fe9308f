'use strict';
// Many connections in one process (kelvane and ssh2, each run in a fresh process):
// the memory an idle authenticated connection costs (RSS growth over N connections,
// after garbage collection, divided by N), and N connections opened at once (connect
// and login, all concurrently: the time until the last is ready). Runs on the main
// process.

const { interleave } = require('../lib/rounds');
const { medians, row, need } = require('../lib/rows');

const CIPHER = 'aes128-gcm@openssh.com';
const nodeClients = (opts) => opts.clients.filter((c) => c !== 'openssh');

async function idleRss(bench) {
  const { opts, clients } = bench;
  const n = opts.idleConnections;
  const results = await interleave({
    label: `RSS of ${n} idle connections`,
    runs: opts.runs,
    log: bench.log,
    steps: nodeClients(opts).map((client) => ({
      name: client,
      run: () => clients.fresh(client, 'idleRss', { cipher: CIPHER, connections: n }, bench.timeoutMs(0) + n * 2000),
    })),
  });
  return [
    row({
      name: `RSS per idle authenticated connection (${n} in one process)`,
      metric: 'memory',
      unit: 'KiB',
      ...medians(results, (r) => r.bytesPerConnection / 1024),
      lowerIsBetter: true,
      goal: { text: '≤ 64 KiB', test: (v) => need(v.kelvane) <= 64 },
    }),
  ];
}

async function burst(bench) {
  const { opts, clients } = bench;
  const n = opts.burstConnections;
  const results = await interleave({
    label: `${n} connections at once`,
    runs: opts.runs,
    log: bench.log,
    steps: nodeClients(opts).map((client) => ({
      name: client,
      run: () => clients.fresh(client, 'burst', { cipher: CIPHER, connections: n }, bench.timeoutMs(0) + n * 1000),
    })),
  });
  return [
    row({
      name: `${n} connections opened at once (connect + auth)`,
      metric: 'total time',
      unit: 'ms',
      ...medians(results, (r) => r.seconds * 1000),
      lowerIsBetter: true,
      goal: { text: 'below ssh2', test: (v) => need(v.kelvane) < need(v.ssh2) },
    }),
  ];
}

module.exports = { 'idle-rss': idleRss, burst };
