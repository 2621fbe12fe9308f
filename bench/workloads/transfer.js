'use strict';
// Bulk transfers, per cipher: exec download (the remote command writes zeros to
// stdout, every client writes them to /dev/null), exec upload (every client reads a
// local file of zeros and sends it, the remote `wc -c` counts them), SFTP get and put of
// a random file (compared byte for byte with the source after each run, outside the
// measured time). The node clients read and write their local files asynchronously,
// off the JavaScript thread, as ssh2's fastGet and fastPut do. Each run also reports the
// CPU its connection used on the server. Runs on the main process.

const path = require('node:path');
const openssh = require('../clients/openssh');
const { serverCpu } = require('../lib/cpu');
const { interleave } = require('../lib/rounds');
const { transferRows } = require('../lib/rows');
const { MiB, size } = require('../lib/stats');

const KINDS = {
  'exec-download': { title: 'exec download', bytes: (o) => o.execBytes, receiving: true },
  'exec-upload': { title: 'exec upload', bytes: (o) => o.execBytes, receiving: false },
  'sftp-get': { title: 'SFTP get', bytes: (o) => o.sftpBytes, receiving: true },
  'sftp-put': { title: 'SFTP put', bytes: (o) => o.sftpBytes, receiving: false },
};

// One run of `kind` by `client`, of `bytes`; the result has seconds and cpu (and, for
// OpenSSH, those of an empty run), and serverCpu: what the run's connection used on the
// server, in CPU seconds.
async function once(bench, kind, client, cipher, bytes) {
  const server = serverCpu(bench.peer.sshd.pid);
  await server.start();
  try {
    return { ...(await run(bench, kind, client, cipher, bytes, server)), serverCpu: server.stop() };
  } finally {
    server.stop();
  }
}

// The run itself; OpenSSH's ends the server's measurement before its empty run starts.
async function run(bench, kind, client, cipher, bytes, server) {
  const { peer, clients, opts } = bench;
  const ctx = peer.context;
  const timeoutMs = bench.timeoutMs(bytes);
  const args = { cipher, bytes, timeoutMs };
  const viaOpenssh = client === 'openssh';
  const request = (op, extra = {}) => clients.request(client, op, { ...args, ...extra }, timeoutMs);
  const withBase = async (measured, base) => {
    const r = await measured;
    server.stop();
    const b = await base(ctx, { cipher, timeoutMs });
    return { seconds: r.seconds, cpu: r.cpu, baseSeconds: b.seconds, baseCpu: b.cpu };
  };
  switch (kind) {
    case 'exec-download':
      return viaOpenssh ? withBase(openssh.execDownload(ctx, args), openssh.execDownloadBaseline) : request('execDownload');
    case 'exec-upload':
      return viaOpenssh
        ? withBase(openssh.execUpload(ctx, { ...args, source: peer.zeros(bytes) }), openssh.execUploadBaseline)
        : request('execUpload', { chunk: opts.uploadChunk, source: peer.zeros(bytes) });
    case 'sftp-get':
    case 'sftp-put': {
      const source = peer.source(bytes);
      const get = kind === 'sftp-get';
      const written = get ? path.join(peer.local, `get-${client}`) : path.join(peer.remote, `put-${client}`);
      const files = get ? { remote: source.remote, local: written } : { local: source.local, remote: written };
      const r = viaOpenssh
        ? await withBase((get ? openssh.sftpGet : openssh.sftpPut)(ctx, { ...args, ...files }), openssh.sftpBaseline)
        : await request(get ? 'sftpGet' : 'sftpPut', files);
      peer.checkAndRemove(written, source.data, `${client} ${KINDS[kind].title}`);
      return r;
    }
    default:
      throw new Error(`unknown transfer ${kind}`);
  }
}

// The warm-up of an exec transfer carries a quarter (at least 64 MiB): it only has to
// touch the memory and paths that the measured runs use.
const warmupBytes = (kind, bytes) => (kind.startsWith('exec') ? Math.min(bytes, Math.max(bytes / 4, 64 * MiB)) : bytes);

function workload(kind) {
  return async (bench) => {
    const { opts } = bench;
    const bytes = KINDS[kind].bytes(opts);
    const rows = [];
    for (const cipher of opts.ciphers) {
      const name = `${KINDS[kind].title} ${size(bytes)}, ${cipher.split('@')[0]}`;
      const results = await interleave({
        label: name,
        runs: opts.runs,
        log: bench.log,
        steps: opts.clients.map((client) => ({
          name: client,
          run: (round, warmup) => once(bench, kind, client, cipher, warmup ? warmupBytes(kind, bytes) : bytes),
        })),
      });
      await bench.clients.stop();
      rows.push(...transferRows(name, bytes, results, { receiving: KINDS[kind].receiving }));
    }
    return rows;
  };
}

module.exports = Object.fromEntries(Object.keys(KINDS).map((k) => [k, workload(k)]));
