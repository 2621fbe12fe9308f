'use strict';
// kelvane (build/kelvane.node) as a client of the bench, in a process of its own; the
// workloads are in serve.js. Everything here runs on this process's JavaScript thread.

const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { serve, context } = require('./serve');

const ctx = context();
const kelvane = require(path.join(ctx.build, 'kelvane.node'));
const key = kelvane.parseKey(fs.readFileSync(ctx.keyPath, 'utf8'));
const CHUNK = 1 << 20;
const ignore = () => {};

// Channel traffic arrives at the connection's callbacks by channel id; each command
// registers its channel's handlers in `channels`.
async function open(cipher) {
  const transport = await kelvane.SshTransport.newSocket(`${ctx.host}:${ctx.port}`);
  const channels = new Map();
  let ended;
  const disconnected = new Promise((resolve) => (ended = resolve));
  const client = await kelvane.connect(
    transport, [cipher], ['curve25519-sha256'], ['ssh-ed25519'], null, ['none'], null, null, 0,
    async () => true,
    (err, id, bytes) => channels.get(id)?.data(bytes),
    ignore,
    ignore,
    (err, id) => channels.get(id)?.close(),
    (err, error) => ended(error),
    ignore, ignore, ignore, ignore);
  const auth = await client.authenticatePublickey(ctx.user, key);
  if (!auth.success) throw new Error('kelvane: public-key login refused');
  return { client, channels, disconnected };
}

async function close(s) {
  await s.client.disconnect();
  await s.disconnected;
}

// Starts `command` on a new session channel. `done` resolves once the channel is closed
// and `complete()` holds: the close callback may overtake data events that are still on
// their way to JavaScript.
async function exec(s, command, onData, complete) {
  const channel = await (await s.client.channelOpenSession()).activate();
  const id = await channel.id();
  const done = new Promise((resolve, reject) => {
    let closed = false;
    let grace = null;
    const check = () => {
      if (!closed || !complete()) return;
      clearTimeout(grace);
      s.channels.delete(id);
      resolve();
    };
    s.channels.set(id, {
      data(bytes) {
        onData(bytes);
        check();
      },
      close() {
        closed = true;
        check();
        grace ??= setTimeout(() => {
          s.channels.delete(id);
          reject(new Error(`kelvane: "${command}" closed with output missing`));
        }, 10000);
      },
    });
    s.disconnected.then((error) => reject(new Error(`kelvane: disconnected during "${command}": ${error?.message}`)));
  });
  done.catch(() => {}); // a caller that fails before it awaits `done` leaves no unhandled rejection behind
  await channel.requestExec(command);
  return { channel, done };
}

async function download(s, bytes, onEvent) {
  let count = 0;
  const { done } = await exec(
    s,
    `head -c ${bytes} /dev/zero`,
    (data) => {
      count += data.length;
      if (onEvent) onEvent(data);
    },
    () => count >= bytes,
  );
  await done;
  if (count !== bytes) throw new Error(`kelvane: downloaded ${count} bytes of ${bytes}`);
}

// `chunks`: the bytes to send, an async iterable of buffers.
async function upload(s, bytes, chunks) {
  let out = '';
  const { channel, done } = await exec(s, 'wc -c', (data) => (out += Buffer.from(data).toString()), () => out.endsWith('\n'));
  for await (const chunk of chunks) await channel.data(chunk);
  await channel.eof();
  await done;
  if (Number(out) !== bytes) throw new Error(`kelvane: the server counted ${out.trim()} bytes of ${bytes}`);
}

async function run(s, command) {
  const { done } = await exec(s, command, ignore, () => true);
  await done;
}

const sftpStart = async (s) => (await s.client.channelOpenSession()).activateSftp();

// The local file is written with asynchronous writes at their offsets (fs.write on
// libuv's thread pool, as ssh2's fastGet writes), while the next read goes on; at most
// WRITES of them at a time.
const WRITES = 4;
const writeAt = (fd, chunk, position) =>
  new Promise((resolve, reject) => fs.write(fd, chunk, 0, chunk.length, position, (err) => (err ? reject(err) : resolve())));
const readAt = (fd, buffer, position) =>
  new Promise((resolve, reject) => fs.read(fd, buffer, 0, buffer.length, position, (err, n) => (err ? reject(err) : resolve(n))));

async function sftpGet(sftp, remote, local) {
  const fd = fs.openSync(local, 'w');
  const writing = new Set();
  try {
    const file = await sftp.open(remote, kelvane.OPEN_READ);
    let position = 0;
    for (;;) {
      const chunk = await file.read(CHUNK);
      if (chunk.length === 0) break;
      const write = writeAt(fd, chunk, position).finally(() => writing.delete(write));
      writing.add(write);
      position += chunk.length;
      if (writing.size >= WRITES) await Promise.race(writing);
    }
    await Promise.all(writing);
    await file.shutdown();
  } finally {
    await Promise.allSettled(writing);
    fs.closeSync(fd);
  }
}

// The local file is read with asynchronous reads (fs.read on libuv's thread pool, as
// ssh2's fastPut reads), one ahead of the remote writes.
async function sftpPut(sftp, local, remote) {
  const fd = fs.openSync(local, 'r');
  let reading = null;
  try {
    const file = await sftp.open(remote, kelvane.OPEN_WRITE | kelvane.OPEN_CREATE | kelvane.OPEN_TRUNCATE);
    let position = 0;
    const next = () => {
      const buffer = Buffer.allocUnsafeSlow(CHUNK);
      return readAt(fd, buffer, position).then((n) => ((position += n), buffer.subarray(0, n)));
    };
    reading = next();
    for (;;) {
      const chunk = await reading;
      if (chunk.length === 0) break;
      reading = next();
      await file.writeAll(chunk);
    }
    reading = null;
    await file.shutdown();
  } finally {
    await reading?.catch(() => {});
    fs.closeSync(fd);
  }
}

// `data` written to a new (or truncated) remote file.
async function sftpWrite(sftp, remote, data) {
  const file = await sftp.open(remote, kelvane.OPEN_WRITE | kelvane.OPEN_CREATE | kelvane.OPEN_TRUNCATE);
  await file.writeAll(data);
  await file.shutdown();
}

// A remote file read to its end: the number of bytes.
async function sftpRead(sftp, remote) {
  const file = await sftp.open(remote, kelvane.OPEN_READ);
  let count = 0;
  for (;;) {
    const chunk = await file.read(CHUNK);
    if (chunk.length === 0) break;
    count += chunk.length;
  }
  await file.shutdown();
  return count;
}

// Awaited SshChannel.id() calls, one after the other: microseconds per call.
async function noop(s, calls) {
  const channel = await (await s.client.channelOpenSession()).activate();
  await channel.id();
  const t0 = performance.now();
  for (let i = 0; i < calls; i++) await channel.id();
  return { micros: ((performance.now() - t0) * 1000) / calls };
}

function describe() {
  return { workers: process.env.KELVANE_WORKER_THREADS || 'default' };
}

serve({ describe, open, close, download, upload, run, sftpStart, sftpGet, sftpPut, sftpWrite, sftpRead, noop });
