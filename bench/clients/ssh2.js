'use strict';
// The npm ssh2 client as a client of the bench, in a process of its own; the
// workloads are in serve.js. It is used as a black box through its documented API,
// with its defaults except the algorithms every client of the bench is given.
// Everything here runs on this process's JavaScript thread.

const fs = require('node:fs');
const path = require('node:path');
const { Client } = require('ssh2');
const { serve, context } = require('./serve');

const ctx = context();
const privateKey = fs.readFileSync(ctx.keyPath);

function open(cipher) {
  return new Promise((resolve, reject) => {
    const conn = new Client();
    conn.once('ready', () => {
      conn.removeListener('error', reject);
      conn.on('error', () => {});
      resolve(conn);
    });
    conn.once('error', reject);
    conn.connect({
      host: ctx.host,
      port: ctx.port,
      username: ctx.user,
      privateKey,
      readyTimeout: 120000,
      algorithms: {
        kex: ['curve25519-sha256'],
        serverHostKey: ['ssh-ed25519'],
        cipher: [cipher],
        compress: ['none'],
      },
    });
  });
}

function close(conn) {
  return new Promise((resolve) => {
    conn.once('close', resolve);
    conn.end();
  });
}

// Runs `command`, hands its stdout stream to `use`, resolves at the channel's close.
function exec(conn, command, use) {
  return new Promise((resolve, reject) => {
    conn.exec(command, (err, stream) => {
      if (err) return reject(err);
      stream.stderr.resume();
      stream.once('close', resolve);
      use(stream);
    });
  });
}

async function download(conn, bytes, onEvent) {
  let count = 0;
  await exec(conn, `head -c ${bytes} /dev/zero`, (stream) =>
    stream.on('data', (data) => {
      count += data.length;
      if (onEvent) onEvent(data);
    }),
  );
  if (count !== bytes) throw new Error(`ssh2: downloaded ${count} bytes of ${bytes}`);
}

// `chunks`: the bytes to send, an async iterable of buffers; written as fast as the
// stream takes them (its 'drain' when it says to wait).
async function upload(conn, bytes, chunks) {
  let out = '';
  let failed = null;
  await exec(conn, 'wc -c', (stream) => {
    stream.on('data', (data) => (out += data));
    (async () => {
      for await (const chunk of chunks) {
        if (!stream.write(chunk)) await new Promise((resolve) => stream.once('drain', resolve));
      }
      stream.end();
    })().catch((e) => {
      failed = e;
      stream.destroy();
    });
  });
  if (failed) throw failed;
  if (Number(out) !== bytes) throw new Error(`ssh2: the server counted ${out.trim()} bytes of ${bytes}`);
}

const run = (conn, command) => exec(conn, command, (stream) => stream.resume());

const sftpStart = (conn) => new Promise((resolve, reject) => conn.sftp((err, sftp) => (err ? reject(err) : resolve(sftp))));

// fastGet and fastPut with kelvane's request shape: 16 requests in flight, reads of
// the server's largest size (OpenSSH's limit, 255 KiB), writes of 32 KiB. With its
// default reads (64 of 32 KiB) ssh2's get runs at a quarter of that speed here.
const GET = { concurrency: 16, chunkSize: 261120 };
const PUT = { concurrency: 16, chunkSize: 32768 };

const sftpGet = (sftp, remote, local) =>
  new Promise((resolve, reject) => sftp.fastGet(remote, local, GET, (err) => (err ? reject(err) : resolve())));

const sftpPut = (sftp, local, remote) =>
  new Promise((resolve, reject) => sftp.fastPut(local, remote, PUT, (err) => (err ? reject(err) : resolve())));

// `data` written to a new (or truncated) remote file.
const sftpWrite = (sftp, remote, data) =>
  new Promise((resolve, reject) => {
    const stream = sftp.createWriteStream(remote);
    stream.once('error', reject);
    stream.once('close', resolve);
    stream.end(data);
  });

// A remote file read to its end: the number of bytes.
const sftpRead = (sftp, remote) =>
  new Promise((resolve, reject) => {
    let count = 0;
    const stream = sftp.createReadStream(remote);
    stream.once('error', reject);
    stream.on('data', (d) => (count += d.length));
    stream.once('close', () => resolve(count));
  });

function noop() {
  throw new Error('ssh2 has no no-op call to compare');
}

// The version, and whether the native crypto binding was loaded (a .node file of the
// ssh2 package in the module cache).
function describe() {
  const root = path.dirname(require.resolve('ssh2/package.json'));
  const version = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
  const binding = Object.keys(require.cache).some((f) => f.startsWith(root + path.sep) && f.endsWith('.node'));
  return { version, binding };
}

serve({ describe, open, close, download, upload, run, sftpStart, sftpGet, sftpPut, sftpWrite, sftpRead, noop });
