'use strict';
// Latency: connect + publickey (ed25519) login + exec `true` + close, in-process for
// the node clients (their process stays up across runs) and as a whole `ssh` process
// for OpenSSH; and the cost of a call that sends nothing, awaited SshChannel.id() in a
// loop (kelvane only). Runs on the main process.

const openssh = require('../clients/openssh');
const { interleave } = require('../lib/rounds');
const { medians, row, need } = require('../lib/rows');

const CIPHER = 'aes128-gcm@openssh.com';

async function connect(bench) {
  const { opts, peer, clients } = bench;
  const timeoutMs = bench.timeoutMs(0);
  const results = await interleave({
    label: 'connect + auth + exec true',
    runs: opts.connectRuns,
    log: bench.log,
    steps: opts.clients.map((client) => ({
      name: client,
      run: () =>
        client === 'openssh'
          ? openssh.connect(peer.context, { cipher: CIPHER, timeoutMs })
          : clients.request(client, 'connect', { cipher: CIPHER }, timeoutMs),
    })),
  });
  await clients.stop();
  return [
    row({
      name: 'connect + auth + exec `true` + close (OpenSSH: whole process)',
      metric: 'latency',
      unit: 'ms',
      ...medians(results, (r) => r.seconds * 1000),
      lowerIsBetter: true,
      goal: { text: '≤ 50 ms and below ssh2', test: (v) => need(v.kelvane) <= 50 && need(v.kelvane) < need(v.ssh2) },
    }),
  ];
}

async function noop(bench) {
  const { opts, clients } = bench;
  if (!opts.clients.includes('kelvane')) return [];
  const results = await interleave({
    label: 'no-op call',
    runs: opts.runs,
    log: bench.log,
    steps: [
      {
        name: 'kelvane',
        run: () => clients.request('kelvane', 'noop', { cipher: CIPHER, calls: opts.noopCalls }, bench.timeoutMs(0)),
      },
    ],
  });
  await clients.stop();
  return [
    row({
      name: `awaited \`SshChannel.id()\`, ${opts.noopCalls} calls in a row`,
      metric: 'per call',
      unit: 'µs',
      ...medians(results, (r) => r.micros),
      ratios: false,
      lowerIsBetter: true,
      goal: { text: '< 20 µs', test: (v) => need(v.kelvane) < 20 },
    }),
  ];
}

module.exports = { connect, noop };
