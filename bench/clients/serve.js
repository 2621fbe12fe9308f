'use strict';
// The bench's workloads as a node client process runs them, whatever the client
// library: the library's module (kelvane.js, ssh2.js) supplies the few operations that
// differ (open and close a connection, run a command and count what it writes, feed a
// command, SFTP get and put), and this file builds every workload from them and answers
// the main process's requests over IPC, one at a time. Everything here runs on the
// client process's JavaScript thread.
//
// Times are wall-clock seconds of the measured part alone (connections are opened
// before it unless the workload is the connection itself); CPU is user+sys of this
// whole process, every thread of it, over the same part.

const fs = require('node:fs');
const { performance } = require('node:perf_hooks');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(fn) {
  const cpu0 = process.cpuUsage();
  const t0 = performance.now();
  await fn();
  const seconds = (performance.now() - t0) / 1000;
  const cpu = process.cpuUsage(cpu0);
  return { seconds, cpu: (cpu.user + cpu.system) / 1e6 };
}

// RSS once the process has been idle a moment and garbage has been collected.
async function settledRss() {
  await sleep(500);
  global.gc();
  await sleep(100);
  global.gc();
  return process.memoryUsage().rss;
}

async function withSession(lib, cipher, fn) {
  const session = await lib.open(cipher);
  try {
    return await fn(session);
  } finally {
    await lib.close(session);
  }
}

function workloads(lib) {
  return {
    hello: () => ({ ...lib.describe(), pid: process.pid }),

    execDownload: ({ cipher, bytes }) =>
      withSession(lib, cipher, async (s) => ({ ...(await measure(() => lib.download(s, bytes))), bytes })),

    execUpload: ({ cipher, bytes, chunk }) =>
      withSession(lib, cipher, async (s) => ({ ...(await measure(() => lib.upload(s, bytes, chunk))), bytes })),

    sftpGet: ({ cipher, remote, local, bytes }) =>
      withSession(lib, cipher, async (s) => {
        const sftp = await lib.sftpStart(s);
        return { ...(await measure(() => lib.sftpGet(sftp, remote, local))), bytes };
      }),

    sftpPut: ({ cipher, local, remote, bytes }) =>
      withSession(lib, cipher, async (s) => {
        const sftp = await lib.sftpStart(s);
        return { ...(await measure(() => lib.sftpPut(sftp, local, remote))), bytes };
      }),

    // Connect, authenticate, run `true` to its close, disconnect: all of it measured.
    connect: ({ cipher }) =>
      measure(async () => {
        const s = await lib.open(cipher);
        await lib.run(s, 'true');
        await lib.close(s);
      }),

    noop: ({ cipher, calls }) => withSession(lib, cipher, (s) => lib.noop(s, calls)),

    // In a fresh process: one connection first, so that everything started once per
    // process is in the baseline, then `connections` more, authenticated and idle.
    idleRss: async ({ cipher, connections }) => {
      const first = await lib.open(cipher);
      const before = await settledRss();
      const held = [];
      for (let i = 0; i < connections; i++) held.push(await lib.open(cipher));
      const after = await settledRss();
      await Promise.all([first, ...held].map((s) => lib.close(s)));
      return { bytesPerConnection: (after - before) / connections };
    },

    // In a fresh process: one connection first (closed), then `connections` at once.
    burst: async ({ cipher, connections }) => {
      await lib.close(await lib.open(cipher));
      let all;
      const result = await measure(async () => {
        all = await Promise.all(Array.from({ length: connections }, () => lib.open(cipher)));
      });
      await Promise.all(all.map((s) => lib.close(s)));
      return result;
    },

    // `sessions` connections opened first, then one download on each, all at once.
    manyDownloads: async ({ cipher, bytes, sessions }) => {
      const all = await Promise.all(Array.from({ length: sessions }, () => lib.open(cipher)));
      try {
        const result = await measure(() => Promise.all(all.map((s) => lib.download(s, bytes))));
        return { ...result, bytes: bytes * sessions };
      } finally {
        await Promise.all(all.map((s) => lib.close(s)));
      }
    },

    // In a fresh process: a download whose consumer burns `micros` of CPU per event.
    slowConsumer: ({ cipher, bytes, micros }) =>
      withSession(lib, cipher, async (s) => {
        let events = 0;
        const burn = () => {
          events++;
          const end = performance.now() + micros / 1000;
          while (performance.now() < end);
        };
        const rssBefore = process.memoryUsage().rss;
        const result = await measure(() => lib.download(s, bytes, burn));
        return { ...result, bytes, events, rssBefore, peakRss: peakRss() };
      }),
  };
}

// This process's own peak RSS: VmHWM starts afresh at exec, while getrusage's maxrss
// keeps the high-water mark of the parent this process was forked from.
function peakRss() {
  const m = /^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return m ? Number(m[1]) * 1024 : process.resourceUsage().maxRSS * 1024;
}

function serve(lib) {
  const ops = workloads(lib);
  process.on('disconnect', () => process.exit(1)); // the bench has gone
  process.on('message', async ({ id, op, args }) => {
    if (op === 'exit') {
      process.send({ id, ok: true }, () => process.exit(0));
      return;
    }
    try {
      if (!ops[op]) throw new Error(`unknown request ${op}`);
      process.send({ id, ok: true, result: await ops[op](args) });
    } catch (e) {
      process.send({ id, ok: false, error: e && e.message ? e.message : String(e) });
    }
  });
}

// What the main process passed: { host, port, user, keyPath, build }.
const context = () => JSON.parse(process.argv[2]);

module.exports = { serve, context };
