'use strict';
// Shared by the agent tests: the built addon, keys made with ssh-keygen, scripted fake
// agents on Unix sockets and a collector for what a readCallback receives. Real peers
// (ssh-agent) and temporary directories come from test/support/peers.js.

const net = require('node:net');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { kelvanePath } = require('../frame/support');
const { tempDir, startSshAgent } = require('../support/peers');

// <dir>/<name> and <dir>/<name>.pub, made by ssh-keygen.
function makeKey(dir, name, type, comment) {
  const file = path.join(dir, name);
  execFileSync('ssh-keygen', ['-q', '-t', type, '-N', '', '-C', comment, '-f', file], { stdio: 'ignore' });
  return file;
}

// A Unix-socket server that runs `onConnection(socket)` for each client; `connections`
// counts the clients it has seen. stop() closes it and every connection it accepted, so
// that readers on the other end see the end of their stream (each one keeps its process
// alive until then).
async function fakeAgent(socketPath, onConnection, options = {}) {
  const sockets = [];
  const server = net.createServer(options, (socket) => {
    server.connections += 1;
    sockets.push(socket);
    socket.on('error', () => {});
    onConnection(socket);
  });
  server.connections = 0;
  server.stop = () => {
    server.close();
    for (const s of sockets) s.destroy();
  };
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(socketPath, resolve);
  });
  return server;
}

// Collects the chunks a readCallback receives; `frame()` resolves with the first whole
// agent frame (length + body) once its bytes are in, `ended()` once an empty chunk came.
function collector() {
  const chunks = [];
  let waiters = [];
  const bytes = () => Buffer.concat(chunks.map((c) => Buffer.from(c)));
  const check = () => {
    waiters = waiters.filter((w) => !w());
  };
  const c = {
    chunks,
    calls: [],
    // The readCallback itself: records `this` and the arguments of every call.
    callback: function readCallback(...args) {
      c.calls.push({ self: this, args });
      chunks.push(args[1]);
      check();
    },
    bytes,
    frame() {
      return new Promise((resolve) => {
        const ready = () => {
          const b = bytes();
          if (b.length < 4 || b.length < 4 + b.readUInt32BE(0)) return false;
          resolve(b.subarray(0, 4 + b.readUInt32BE(0)));
          return true;
        };
        if (!ready()) waiters.push(ready);
      });
    },
    ended() {
      return new Promise((resolve) => {
        const ready = () => chunks.some((c) => c.length === 0) && (resolve(), true);
        if (!ready()) waiters.push(ready);
      });
    },
  };
  return c;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// SSH_AGENTC_REQUEST_IDENTITIES as a whole frame.
const REQUEST_IDENTITIES = Buffer.from([0, 0, 0, 1, 11]);

module.exports = { kelvanePath, tempDir, makeKey, startSshAgent, fakeAgent, collector, sleep, REQUEST_IDENTITIES };
