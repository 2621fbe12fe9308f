'use strict';
// Shared by the client tests: the built addon, connect with named options and an event
// recorder for its ten callbacks, key fixtures, ssh-keygen fingerprints, and small
// scripted peers (the npm package ssh2's server run in-process, raw TCP servers) for the
// cases a real sshd cannot produce.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { kelvanePath } = require('../frame/support');
const peers = require('../support/peers');

const kelvane = require(kelvanePath);
const FIXTURES = path.resolve(__dirname, '..', '..', 'platform', 'keys', 'test', 'fixtures');

const fixturePath = (name) => path.join(FIXTURES, name);
const fixture = (name) => fs.readFileSync(fixturePath(name), 'utf8');
const keyPair = (name, passphrase) => kelvane.parseKey(fixture(name), passphrase);

// `ssh-keygen -lf`'s SHA256 fingerprint of a public-key file.
function sshFingerprint(publicKeyPath) {
  return execFileSync('ssh-keygen', ['-lf', publicKeyPath], { encoding: 'utf8' }).split(' ')[1];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The ten callbacks of connect, recording every call as [name, ...arguments] (the
// leading null checked and dropped). waitFor(name) resolves with the arguments of the
// first such event, past or future.
class Events {
  constructor() {
    this.log = [];
    this.waiters = [];
  }
  record(name, args) {
    assert.equal(args[0], null, `${name} callback: first argument`);
    const entry = [name, ...args.slice(1)];
    this.log.push(entry);
    this.waiters = this.waiters.filter((w) => {
      if (w.name !== name || !w.match(entry.slice(1))) return true;
      w.resolve(entry.slice(1));
      return false;
    });
  }
  of(name) {
    return this.log.filter((e) => e[0] === name).map((e) => e.slice(1));
  }
  waitFor(name, match = () => true, ms = 10000) {
    const seen = this.log.find((e) => e[0] === name && match(e.slice(1)));
    if (seen) return Promise.resolve(seen.slice(1));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} event within ${ms} ms`)), ms);
      this.waiters.push({ name, match, resolve: (v) => (clearTimeout(timer), resolve(v)) });
    });
  }
  callbacks(serverKey) {
    const on = (name) => (...args) => this.record(name, args);
    return [serverKey, on('data'), on('extendedData'), on('eof'), on('close'), on('disconnect'), on('x11'),
      on('tcpip'), on('agent'), on('banner')];
  }
}

// connect with named options. serverKey defaults to an async callback that records the
// key's fingerprint and accepts.
function connectWith(transport, options = {}) {
  const events = new Events();
  const serverKey = options.serverKey || (async (err, key) => {
    events.record('serverKey', [err, key.fingerprint()]);
    return true;
  });
  const o = options;
  const promise = kelvane.connect(transport, o.ciphers, o.kexAlgorithms, o.keyTypes, o.macs, o.compressionAlgorithms,
    o.connectionTimeout, o.keepaliveInterval, o.keepaliveCountMax ?? 0, ...events.callbacks(serverKey));
  return { promise, events };
}

// A socket transport to host:port, connected with options: { client, events }.
async function connectTo(peer, options) {
  const transport = await kelvane.SshTransport.newSocket(`${peer.host}:${peer.port}`);
  const { promise, events } = connectWith(transport, options);
  return { client: await promise, events, transport };
}

// Logged in as the test user with its password.
async function loginTo(sshd, options) {
  const session = await connectTo(sshd, options);
  const result = await session.client.authenticatePassword(sshd.user.name, sshd.user.password);
  assert.equal(result.success, true, 'password login');
  return session;
}

// "code: message" of a rejection (or of a synchronous throw), or "resolved".
async function outcome(promiseOrFn) {
  try {
    await (typeof promiseOrFn === 'function' ? promiseOrFn() : promiseOrFn);
    return 'resolved';
  } catch (e) {
    return `${e.code}: ${e.message}`;
  }
}

// A raw TCP server on loopback: onConnection(socket) for each client.
const startRawServer = (onConnection) => peers.startTcpServer(onConnection);

// A TCP relay to host:port that first sends `prefix` to the client. silence() makes it
// a peer that has stopped answering: it passes nothing more either way but keeps every
// connection open, and no longer keeps the process alive itself. drop() cuts every
// connection at once, as a server that drops TCP.
async function startRelay(target, prefix = '') {
  const pairs = new Set();
  const relay = await peers.startTcpServer((socket) => {
    socket.pause();
    socket.write(prefix);
    const upstream = net.connect(target.port, target.host, () => {
      socket.pipe(upstream);
      upstream.pipe(socket);
      socket.resume();
    });
    const pair = [socket, upstream];
    pairs.add(pair);
    upstream.on('error', () => socket.destroy());
    socket.on('close', () => {
      pairs.delete(pair);
      upstream.destroy();
    });
  });
  return {
    ...relay,
    silence() {
      relay.unref();
      for (const [socket, upstream] of pairs) {
        socket.unpipe(upstream);
        upstream.unpipe(socket);
        socket.pause();
        upstream.pause();
        upstream.unref();
      }
    },
    drop() {
      for (const [socket, upstream] of pairs) {
        socket.destroy();
        upstream.destroy();
      }
    },
  };
}

// The npm package ssh2's server, in-process, as a scripted SSH peer:
// onClient(connection) as ssh2 gives it. -> { host, port, hostKeyPath, stop() }
async function startSsh2Server(onClient, { hostKeyType = 'ed25519', algorithms } = {}) {
  const ssh2 = require('ssh2');
  const dir = peers.tempDir('kelvane-ssh2-');
  const hostKeyPath = path.join(dir, 'host_key');
  execFileSync('ssh-keygen', ['-q', '-t', hostKeyType, '-N', '', '-f', hostKeyPath]);
  const connections = new Set();
  const server = new ssh2.Server({ hostKeys: [fs.readFileSync(hostKeyPath)], algorithms }, (client) => {
    connections.add(client);
    client.on('error', () => {});
    client.on('close', () => connections.delete(client));
    onClient(client);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    host: '127.0.0.1',
    port: server.address().port,
    hostKeyPath,
    async stop() {
      for (const c of connections) c.end();
      await new Promise((r) => server.close(r));
    },
  };
}

module.exports = {
  kelvane,
  fixture,
  fixturePath,
  keyPair,
  sshFingerprint,
  sleep,
  Events,
  connectWith,
  connectTo,
  loginTo,
  outcome,
  startRawServer,
  startRelay,
  startSsh2Server,
};
