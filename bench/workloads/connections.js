'use strict';
// Many connections in one process (kelvane and ssh2, each run in a fresh process):
// the memory an idle authenticated connection costs (RSS growth over N connections,
// after garbage collection, divided by N), and N connections opened at once (connect
// and login, all concurrently: the time until the last is ready). Runs on the main
// process.

const { interleave } = require('../lib/rounds');
const { medians, row, need } = require('../lib/rows');

const CIPHER = 'aes128-gcm@openssh.com';

// `op` in a fresh process of each node client, interleaved run by run.
const freshRuns = (bench, label, op, args, timeoutMs) =>
  interleave({
    label,
    runs: bench.opts.runs,
    log: bench.log,
    steps: bench.opts.clients
      .filter((c) => c !== 'openssh')
      .map((client) => ({ name: client, run: () => bench.clients.fresh(client, op, args, timeoutMs) })),
  });

async function idleRss(bench) {
  const n = bench.opts.idleConnections;
  const args = { cipher: CIPHER, connections: n };
  const results = await freshRuns(bench, `RSS of ${n} idle connections`, 'idleRss', args, bench.timeoutMs(0) + n * 2000);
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
  const n = bench.opts.burstConnections;
  const args = { cipher: CIPHER, connections: n };
  const results = await freshRuns(bench, `${n} connections at once`, 'burst', args, bench.timeoutMs(0) + n * 1000);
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
