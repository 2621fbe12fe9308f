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
// whole process, every thread of it, over the same part; jsCpu is that of the
// JavaScript thread alone; switches are the context switches of every thread.

const fs = require('node:fs');
const { performance } = require('node:perf_hooks');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICK = 100; // USER_HZ: Linux reports times in /proc in hundredths of a second

// The JavaScript thread's own CPU seconds (user+sys), from /proc/self/task/<tid>/, where
// the main thread's tid is the process id: schedstat's time on the CPU (nanoseconds),
// or where there is none, stat's utime+stime (hundredths). NaN where there is neither.
function jsThreadCpu() {
  const task = `/proc/self/task/${process.pid}`;
  try {
    return Number(fs.readFileSync(`${task}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
  } catch {}
  try {
    const text = fs.readFileSync(`${task}/stat`, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / TICK;
  } catch {
    return NaN;
  }
}

// Voluntary and involuntary context switches of every thread of the process, those
// that have ended included (getrusage RUSAGE_SELF).
function contextSwitches() {
  const u = process.resourceUsage();
  return u.voluntaryContextSwitches + u.involuntaryContextSwitches;
}

async function measure(fn) {
  const cpu0 = process.cpuUsage();
  const js0 = jsThreadCpu();
  const switches0 = contextSwitches();
  const t0 = performance.now();
  await fn();
  const seconds = (performance.now() - t0) / 1000;
  const cpu = process.cpuUsage(cpu0);
  return {
    seconds,
    cpu: (cpu.user + cpu.system) / 1e6,
    jsCpu: jsThreadCpu() - js0,
    switches: contextSwitches() - switches0,
  };
}

// RSS once the process has been idle a moment and garbage has been collected.
async function settledRss() {
  await sleep(500);
  global.gc();
  await sleep(100);
  global.gc();
  return process.memoryUsage().rss;
}

// Where a download's bytes go, for every client alike (OpenSSH's standard output is
// /dev/null too): a file write stream, as an application would use, given each data
// event as it comes. It writes off the JavaScript thread (on libuv's thread pool, as
// ssh2's fastGet writes its file), and what arrives while a write is under way goes in
// the next one. `done()` resolves once everything has been written, with the bytes.
function sink(path) {
  const out = fs.createWriteStream(path);
  const closed = new Promise((resolve, reject) => {
    out.once('close', resolve);
    out.once('error', reject);
  });
  closed.catch(() => {}); // seen by done()
  return {
    write: (data) => out.write(data),
    async done() {
      out.end();
      await closed;
      return out.bytesWritten;
    },
  };
}

// The chunks of an upload's `bytes` read from the file `path` (OpenSSH reads the same
// file from its standard input), `size` bytes at a time with asynchronous reads (fs.read
// on libuv's thread pool), one read ahead of the consumer; each chunk is a Buffer of its
// own.
async function* chunks(path, size, bytes) {
  const fd = fs.openSync(path, 'r');
  const readAt = (at) => {
    const n = Math.min(size, bytes - at);
    const buffer = Buffer.allocUnsafeSlow(n);
    return new Promise((resolve, reject) =>
      fs.read(fd, buffer, 0, n, at, (err, got) => (err ? reject(err) : resolve(buffer.subarray(0, got)))),
    );
  };
  let reading = null;
  try {
    let at = 0;
    reading = bytes > 0 ? readAt(0) : null;
    while (reading) {
      const chunk = await reading;
      if (chunk.length === 0) throw new Error(`${path} ends after ${at} bytes of ${bytes}`);
      at += chunk.length;
      reading = at < bytes ? readAt(at) : null;
      yield chunk;
    }
  } finally {
    await reading?.catch(() => {});
    fs.closeSync(fd);
  }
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

    // The bytes go to `sink` (/dev/null), each event's with an asynchronous write.
    execDownload: ({ cipher, bytes, sink: path = '/dev/null' }) =>
      withSession(lib, cipher, async (s) => {
        const result = await measure(async () => {
          const out = sink(path);
          await lib.download(s, bytes, (data) => out.write(data));
          const written = await out.done();
          if (written !== bytes) throw new Error(`wrote ${written} bytes of ${bytes}`);
        });
        return { ...result, bytes };
      }),

    // The bytes come from `source` (a file of zeros), read asynchronously.
    execUpload: ({ cipher, bytes, chunk, source }) =>
      withSession(lib, cipher, async (s) => ({ ...(await measure(() => lib.upload(s, bytes, chunks(source, chunk, bytes)))), bytes })),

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

    // In a fresh process: `sessions` connections, each doing one thing after another
    // until `seconds` have passed: an exec download of 1-20 MiB, or an SFTP write of
    // 1 B-8 MiB (sizes spread evenly over their logarithm) read back; the same
    // sequence for every client (seeded). Then every connection is closed and
    // forgotten, and RSS is read once garbage collection no longer brings it down.
    mixedLoad: async ({ cipher, sessions, seconds, dir, seed }) => {
      const MiB = 1 << 20;
      const source = Buffer.alloc(8 * MiB, 0x5a);
      const rssBefore = await settledRss();
      let moved = 0;
      const deadline = performance.now() + seconds * 1000;
      const one = async (i) => {
        const random = prng(seed * 1000 + i);
        const s = await lib.open(cipher);
        try {
          const sftp = await lib.sftpStart(s);
          const remote = `${dir}/mixed-${process.pid}-${i}`;
          while (performance.now() < deadline) {
            if (random() < 0.5) {
              const bytes = Math.round(MiB * 20 ** random());
              await lib.download(s, bytes);
              moved += bytes;
            } else {
              const bytes = Math.max(1, Math.floor(2 ** (23 * random())));
              await lib.sftpWrite(sftp, remote, source.subarray(0, bytes));
              const read = await lib.sftpRead(sftp, remote);
              if (read !== bytes) throw new Error(`read back ${read} bytes of ${bytes}`);
              moved += 2 * bytes;
            }
          }
        } finally {
          await lib.close(s);
        }
      };
      const t0 = performance.now();
      await Promise.all(Array.from({ length: sessions }, (_, i) => one(i)));
      const loadSeconds = (performance.now() - t0) / 1000;
      const peak = peakRss();
      // Drained: collected, and no longer falling by more than 1 MiB over 5 s (30 s at
      // most). A shorter window stops on a plateau: what a client frees on a timer after
      // its sessions end (kelvane keeps free blocks for 2 s) comes later than a second.
      const window = 5;
      const seen = [await settledRss()];
      for (let waited = 0; waited < 30 && !(seen.length > window && seen.at(-1 - window) - seen.at(-1) <= MiB); waited++) {
        await sleep(1000);
        global.gc();
        seen.push(process.memoryUsage().rss);
      }
      const rss = seen.at(-1);
      return { rssBefore, rssAfter: rss, peakRss: peak, moved, seconds: loadSeconds };
    },

    // In a fresh process: a download whose consumer burns `micros` of CPU per event,
    // with a 5 ms interval timer beside it: the longest gap between its ticks (or
    // between the last tick and the download's end) is how long the event loop was
    // kept from running anything else.
    slowConsumer: ({ cipher, bytes, micros }) =>
      withSession(lib, cipher, async (s) => {
        let events = 0;
        const burn = () => {
          events++;
          const end = performance.now() + micros / 1000;
          while (performance.now() < end);
        };
        const rssBefore = process.memoryUsage().rss;
        let last = performance.now();
        let longestGap = 0;
        const tick = () => {
          const now = performance.now();
          longestGap = Math.max(longestGap, now - last);
          last = now;
        };
        const timer = setInterval(tick, 5);
        try {
          const result = await measure(() => lib.download(s, bytes, burn));
          tick();
          return { ...result, bytes, events, rssBefore, peakRss: peakRss(), longestGapMs: longestGap };
        } finally {
          clearInterval(timer);
        }
      }),
  };
}

// A small seeded generator of numbers in [0, 1) (mulberry32), so that every client
// makes the same choices.
function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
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
