'use strict';
// Whether many sessions use all workers, kelvane alone (one exec download, then N
// concurrent downloads on N connections, interleaved run by run: the aggregate
// throughput against one download's, with the server's and the whole machine's CPU use
// during the runs, which show when they and not the client are the limit, and the
// client's CPU per GiB, its JavaScript thread's too); and a slow
// JavaScript consumer, kelvane and ssh2 (a download whose data callback burns CPU per
// event, in a fresh process per run: throughput, how long a timer beside it waits at
// most, and the process's peak RSS). Runs on the main process.

const os = require('node:os');
const { serverCpu, machineCpu } = require('../lib/cpu');
const { interleave } = require('../lib/rounds');
const { medians, row, need } = require('../lib/rows');
const { MiB, GiB, size } = require('../lib/stats');

const CIPHER = 'aes128-gcm@openssh.com';

async function sessions(bench) {
  const { opts, clients } = bench;
  if (!opts.clients.includes('kelvane')) return [];
  const n = opts.sessions;
  const bytes = opts.sessionBytes;
  const warm = Math.min(bytes, 64 * MiB);
  const timeoutMs = bench.timeoutMs(bytes * n);
  const run = (op) => async (round, warmup) => {
    const server = serverCpu(bench.peer.sshd.pid);
    await server.start();
    const machine = machineCpu();
    try {
      const r = await clients.request('kelvane', op, { cipher: CIPHER, bytes: warmup ? warm : bytes, sessions: n }, timeoutMs);
      return { ...r, machine: machine.stop() ?? NaN, server: server.stop() / r.seconds };
    } finally {
      server.stop();
    }
  };
  const results = await interleave({
    label: `${n} sessions`,
    runs: opts.runs,
    log: bench.log,
    steps: [
      { name: 'one', run: run('execDownload') },
      { name: 'many', run: run('manyDownloads') },
    ],
  });
  await clients.stop();
  const throughput = (which) => medians({ kelvane: results[which] }, (r) => r.bytes / MiB / r.seconds);
  const one = throughput('one');
  const many = throughput('many');
  const cores = (which, what) => medians({ kelvane: results[which] }, (r) => r[what]);
  const perGiB = (which, what) => medians({ kelvane: results[which] }, (r) => r[what] / (r.bytes / GiB));
  const oneName = `one exec download ${size(bytes)}, aes128-gcm`;
  const manyName = `${n} concurrent exec downloads ${size(bytes)} on ${n} connections, aes128-gcm`;
  return [
    row({ name: oneName, metric: 'throughput', unit: 'MiB/s', ...one, ratios: false }),
    row({ name: oneName, metric: 'server CPU (sshd and the remote command)', unit: 'cores', ...cores('one', 'server'), ratios: false }),
    row({
      name: manyName,
      metric: 'aggregate throughput',
      unit: 'MiB/s',
      ...many,
      ratios: false,
      goal: { text: '≥ 4x one download', test: (v) => need(v.kelvane) >= 4 * need(one.values.kelvane) },
    }),
    row({ name: manyName, metric: 'client CPU, whole process', unit: 's/GiB', ...perGiB('many', 'cpu'), ratios: false, lowerIsBetter: true }),
    row({ name: manyName, metric: 'client CPU, JavaScript thread', unit: 's/GiB', ...perGiB('many', 'jsCpu'), ratios: false, lowerIsBetter: true }),
    row({ name: manyName, metric: 'server CPU (sshd and the remote commands)', unit: 'cores', ...cores('many', 'server'), ratios: false }),
    row({ name: manyName, metric: `machine CPU, all processes (of ${os.cpus().length} cores)`, unit: 'cores', ...cores('many', 'machine'), ratios: false }),
  ];
}

async function slowConsumer(bench) {
  const { opts, clients } = bench;
  const nodeClients = opts.clients.filter((c) => c !== 'openssh');
  if (!nodeClients.length) return [];
  const bytes = opts.slowBytes;
  const args = { cipher: CIPHER, bytes, micros: opts.slowMicros };
  const results = await interleave({
    label: 'slow consumer',
    runs: opts.runs,
    log: bench.log,
    steps: nodeClients.map((client) => ({
      name: client,
      run: () => clients.fresh(client, 'slowConsumer', args, bench.timeoutMs(bytes) + (bytes / 16384) * opts.slowMicros / 1000),
    })),
  });
  const burn = opts.slowMicros % 1000 === 0 ? `${opts.slowMicros / 1000} ms` : `${opts.slowMicros} µs`;
  const name = `exec download ${size(bytes)}, aes128-gcm, data callback burning ${burn} per event`;
  const events = medians(results, (r) => r.events).values.kelvane;
  const before = medians(results, (r) => r.rssBefore / MiB).values.kelvane;
  const perEvent = events ? ` (kelvane: ${Math.round(events)} events of ${Math.round(bytes / events / 1024)} KiB)` : '';
  const start = before ? ` (kelvane: ${Math.round(before)} MiB before the download)` : '';
  return [
    row({ name: name + perEvent, metric: 'throughput', unit: 'MiB/s', ...medians(results, (r) => r.bytes / MiB / r.seconds) }),
    row({
      name,
      metric: 'longest gap between the ticks of a 5 ms interval timer',
      unit: 'ms',
      ...medians(results, (r) => r.longestGapMs),
      lowerIsBetter: true,
      goal: { text: '≤ 50 ms', test: (v) => need(v.kelvane) <= 50 },
    }),
    row({ name, metric: `peak RSS of the process${start}`, unit: 'MiB', ...medians(results, (r) => r.peakRss / MiB), lowerIsBetter: true }),
  ];
}

module.exports = { sessions, 'slow-consumer': slowConsumer };
